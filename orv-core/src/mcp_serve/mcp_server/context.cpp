// Building the tool-execution context, and the services the tool handlers
// share through it.
#include "mcp_server/context.h"

#include <utility>

#include "mcp_server/skill_tools.h"
#include "mcp_server/workspace_files.h"
#include "project/gateway_port.h"
#include "project/project_root.h"
#include "skills_executor/executor.h"
#include "util/json_instances.h"

namespace orv::mcp_server {

namespace {

// The brain loader is not part of this build. The skills executor starts
// with an empty map over the skills folder as found now; without a core
// database there is no registry for it to index into.
Result<ServerContext> build(std::optional<std::string> tool, std::shared_ptr<db::Database> db,
                            std::shared_ptr<db::Database> memory_db) {
  ServerContext context;
  context.tool = std::move(tool);
  context.db = std::move(db);
  context.memory_db = std::move(memory_db);
  context.skills = std::make_shared<SkillsSlot>();
  context.skills->folder = skills_executor::skills_dir();
  if (context.db)
    context.skills->executor =
        std::make_shared<skills_executor::SkillsExecutor>(context.skills->folder, context.db);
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
  return tool_load_skill(arguments, context);
}

std::uint16_t gateway_port() {
  return project::gateway_web_port(project::resolve_project_root());
}

std::filesystem::path gateway_db_path(std::optional<std::filesystem::path> override_path) {
  if (override_path) return *std::move(override_path);
  return workspace_root() / "MCP-servers" / "orv-console" / "gateway.db";
}

}  // namespace orv::mcp_server
