// Tool profiles: parsing the launch and stored profile texts, and the
// filters the transports apply around the handler. Which tools Dev and
// Memory show is a column of the tool table (mcp_server/catalogue_table.h).
#include "mcp_server/tool_profile.h"

#include <algorithm>
#include <array>

#include "mcp_server/catalogue_table.h"
#include "util/json_instances.h"
#include "util/jsonrpc.h"
#include "util/text.h"

namespace orv::mcp_server {

namespace {

bool contains(auto const& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

Result<ToolProfile> ToolProfile::parse(std::string_view text) {
  const std::string lowered = util::to_lower(util::trim(text));
  if (lowered == "dev") return Result<ToolProfile>(std::in_place, Dev{});
  if (lowered == "memory") return Result<ToolProfile>(std::in_place, Memory{});
  if (lowered == "full") return Result<ToolProfile>(std::in_place, Full{});
  constexpr std::string_view kCustom = "custom:";
  if (lowered.size() >= kCustom.size() && lowered.starts_with(kCustom)) {
    Custom custom;
    std::string_view rest = std::string_view(lowered).substr(kCustom.size());
    for (;;) {
      const auto comma = rest.find(',');
      const std::string_view piece = util::trim(rest.substr(0, comma));
      if (!piece.empty()) custom.tools.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (custom.tools.empty())
      return fail("custom profile needs at least one tool: custom:qc_a,qc_b");
    return Result<ToolProfile>(std::in_place, std::move(custom));
  }
  return fail("unknown profile '" + lowered + "' (full | dev | memory | custom:a,b)");
}

std::string ToolProfile::name() const {
  return std::visit(Overloaded{
                        [](const Full&) -> std::string { return "full"; },
                        [](const Dev&) -> std::string { return "dev"; },
                        [](const Memory& m) -> std::string {
                          return m.allow_remember ? "memory+remember" : "memory";
                        },
                        [](const Custom&) -> std::string { return "custom"; },
                    },
                    value_);
}

bool ToolProfile::allows(std::string_view tool) const {
  return std::visit(Overloaded{
                        [](const Full&) { return true; },
                        [&](const Dev&) {
                          const auto* row = mcp_server::find_tool(tool);
                          return row == nullptr || row->dev;
                        },
                        [&](const Memory& m) {
                          const auto* row = mcp_server::find_tool(tool);
                          if (row == nullptr) return false;
                          return row->memory == mcp_server::MemoryProfile::shown ||
                                 (m.allow_remember &&
                                  row->memory == mcp_server::MemoryProfile::with_remember_flag);
                        },
                        [&](const Custom& c) { return contains(c.tools, tool); },
                    },
                    value_);
}

void ToolProfile::allow_remember() {
  if (auto* memory = std::get_if<Memory>(&value_)) memory->allow_remember = true;
}

std::optional<nlohmann::json> check_profile(const ToolProfile& profile,
                                            const nlohmann::json& message) {
  if (!message.is_object()) return std::nullopt;
  auto method = message.find("method");
  if (method == message.end() || !method->is_string() ||
      method->get_ref<const std::string&>() != "tools/call")
    return std::nullopt;
  std::string tool;
  if (auto params = message.find("params"); params != message.end() && params->is_object()) {
    if (auto name = params->find("name"); name != params->end() && name->is_string())
      tool = name->get<std::string>();
  }
  if (profile.allows(tool)) return std::nullopt;
  auto id = message.find("id");
  return util::jsonrpc::error(id != message.end() ? *id : nlohmann::json(nullptr), -32601,
                              "tool '" + tool + "' is not available to this client (profile: " +
                                  profile.name() + ")");
}

void retain_allowed_tools(nlohmann::json& tools, const ToolProfile& profile) {
  if (!tools.is_array()) return;
  nlohmann::json kept = nlohmann::json::array();
  for (auto& entry : tools) {
    if (!entry.is_object()) continue;
    auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) continue;
    if (profile.allows(name->get_ref<const std::string&>())) kept.push_back(std::move(entry));
  }
  tools = std::move(kept);
}

nlohmann::json apply_profile_to_result(const ToolProfile& profile, std::string_view method,
                                       nlohmann::json reply) {
  if (std::holds_alternative<ToolProfile::Full>(profile.value())) return reply;
  if (!reply.is_object()) return reply;
  auto result = reply.find("result");
  if (result == reply.end() || !result->is_object()) return reply;
  if (method == "tools/list") {
    if (auto tools = result->find("tools"); tools != result->end() && tools->is_array())
      retain_allowed_tools(*tools, profile);
  } else if (method == "tools/call") {
    static constexpr std::array<std::string_view, 4> kKept{"content", "isError",
                                                           "structuredContent", "_meta"};
    for (auto it = result->begin(); it != result->end();) {
      if (contains(kKept, it.key()))
        ++it;
      else
        it = result->erase(it);
    }
  }
  return reply;
}

}  // namespace orv::mcp_server
