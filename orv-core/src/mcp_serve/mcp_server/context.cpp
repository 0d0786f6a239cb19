// Building the tool-execution context, and the services the tool handlers
// share through it.
#include "mcp_server/context.h"

#include <utility>

#include "mcp_server/workspace_files.h"
#include "project/gateway_port.h"
#include "project/project_root.h"
#include "util/json_instances.h"
#include "util/path_characters.h"

namespace orv::mcp_server {

namespace {

// The brain loader and the skills registry are not part of this build: the
// context carries an empty skills slot, so the skill tools can say so.
Result<ServerContext> build(std::optional<std::string> tool, std::shared_ptr<db::Database> db,
                            std::shared_ptr<db::Database> memory_db) {
  ServerContext context;
  context.tool = std::move(tool);
  context.db = std::move(db);
  context.memory_db = std::move(memory_db);
  context.skills = std::make_shared<SkillsSlot>();
  return context;
}

}  // namespace

Result<ServerContext> new_brain_loader(std::shared_ptr<db::Database> db,
                                       std::shared_ptr<db::Database> memory_db) {
  return build(std::nullopt, std::move(db), std::move(memory_db));
}

Result<ServerContext> new_brain_loader_cli(std::string tool, std::shared_ptr<db::Database> db,
                                           std::shared_ptr<db::Database> memory_db) {
  return build(std::move(tool), std::move(db), std::move(memory_db));
}

Result<nlohmann::json> load_skill(const ServerContext& context, const nlohmann::json& arguments) {
  const auto given = [&](const char* key) {
    return arguments.is_object() && arguments.contains(key) && arguments[key].is_string();
  };
  if (!given("skill_name") && !given("file_path"))
    return fail("Either skill_name or file_path must be provided");
  if (given("file_path")) {
    const auto& path = arguments["file_path"].get_ref<const std::string&>();
    if (auto ok = util::check_path_characters(path); !ok) return std::unexpected(ok.error());
  }
  // The executor's look-up, rendering and catalogue check join here with the
  // skills registry; until then no context holds one.
  (void)context;
  return fail("qc_load_skill is not available in this build yet: it needs the skills registry");
}

std::uint16_t gateway_port() {
  return project::gateway_web_port(project::resolve_project_root());
}

std::filesystem::path gateway_db_path(std::optional<std::filesystem::path> override_path) {
  if (override_path) return *std::move(override_path);
  return workspace_root() / "MCP-servers" / "orv-console" / "gateway.db";
}

}  // namespace orv::mcp_server
