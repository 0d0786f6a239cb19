// The "tools/list" answer: the definitions of the tool table in its order, or the
// single-tool catalogue's reply when the server exposes one tool.
#include "mcp_server/catalogue.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mcp_server/catalogue_parts.h"
#include "mcp_server/context.h"
#include "mcp_server/single_tool.h"
#include "util/json_instances.h"

namespace orv::mcp_server {

namespace {

// The element of `group` named `name`; a row naming a group that builds no
// such definition is a defect of the program, not a request case.
nlohmann::json& named(nlohmann::json& group, std::string_view name) {
  for (auto& definition : group) {
    auto it = definition.find("name");
    if (it != definition.end() && it->is_string() && it->get_ref<const std::string&>() == name)
      return definition;
  }
  std::fprintf(stderr, "internal error: the definition group of %.*s does not define it\n",
               static_cast<int>(name.size()), name.data());
  std::abort();
}

}  // namespace

namespace catalogue_parts {

nlohmann::json parse_fixed(std::string_view text) {
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) {
    std::fputs("internal error: a fixed tool definition of the catalogue is not valid JSON\n",
               stderr);
    std::abort();
  }
  return parsed;
}

}  // namespace catalogue_parts

namespace catalogue_parts {

nlohmann::json definition_in(DefinitionGroup group, std::string_view vault,
                             std::string_view name) {
  nlohmann::json built = group(vault);
  return std::move(named(built, name));
}

}  // namespace catalogue_parts

nlohmann::json tool_definitions(std::string_view vault) {
  nlohmann::json list = nlohmann::json::array();
  // Rows of one group stand together: each group is built once per list.
  DefinitionGroup built_from = nullptr;
  nlohmann::json group;
  for (const auto& row : tool_table()) {
    if (row.definition != built_from) {
      group = row.definition(vault);
      built_from = row.definition;
    }
    list.push_back(std::move(named(group, row.name)));
  }
  return list;
}

nlohmann::json list_tools(const ServerContext& context, std::string_view vault,
                          std::optional<nlohmann::json> id) {
  if (context.tool) return single_tool_list(context, *context.tool, std::move(id));
  return tool_definitions(vault);
}

}  // namespace orv::mcp_server
