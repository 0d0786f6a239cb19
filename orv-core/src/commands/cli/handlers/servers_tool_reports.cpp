// Handlers of `find-tool`, `all-tools` and `routing-stats`: each builds a
// tool router of its own for the run.
#include "cli/commands/index.h"
#include "cli/dispatch.h"
#include "cli/servers/tool_reports.h"
#include "tool_router/tool_router.h"

namespace orv::cli::cmd {

namespace {

Result<tool_router::ToolRouter> router_of(DispatchContext& context) {
  if (!context.core_db || !context.pool) return fail("the core database is not open");
  return tool_router::ToolRouter(*context.core_db, *context.pool);
}

}  // namespace

orv::Status handle(const FindTool& command, DispatchContext& context) {
  auto router = router_of(context);
  if (!router) return fail(std::move(router.error()));
  return servers::find_tool(*router, command.tool);
}

orv::Status handle(const AllTools& command, DispatchContext& context) {
  auto router = router_of(context);
  if (!router) return fail(std::move(router.error()));
  return servers::list_all_tools(*router, command.by_server, command.detailed);
}

orv::Status handle(const RoutingStats&, DispatchContext& context) {
  auto router = router_of(context);
  if (!router) return fail(std::move(router.error()));
  return servers::routing_stats(*router);
}

}  // namespace orv::cli::cmd
