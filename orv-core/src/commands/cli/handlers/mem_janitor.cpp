// Handler of `mem janitor`: one janitor run by hand, live at once with
// --force-live.
#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/janitor.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Janitor& command, DispatchContext& context) {
  return mem::janitor(context.memory_db, command.force_live);
}

}  // namespace orv::cli::cmd
