// Handlers of `parallel` and `parallel-custom`: several tool calls at once
// through the process's pool.
#include "cli/commands/serving.h"
#include "cli/dispatch.h"
#include "cli/servers/parallel.h"

namespace orv::cli::cmd {

orv::Status handle(const Parallel& command, DispatchContext& context) {
  if (!context.core_db || !context.pool) return fail("the core database is not open");
  return servers::parallel(*context.core_db, *context.pool, command.intent, command.context);
}

orv::Status handle(const ParallelCustom& command, DispatchContext& context) {
  if (!context.core_db || !context.pool) return fail("the core database is not open");
  return servers::parallel_custom(*context.core_db, *context.pool, command.tools, command.args);
}

}  // namespace orv::cli::cmd
