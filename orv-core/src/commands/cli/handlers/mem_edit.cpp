// Handler of `mem edit`: the rendering edited in the person's editor, the
// change applied as pins.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/edit.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Edit& command, DispatchContext& context) {
  return mem::edit(context.memory_db, command.project, command.dry_run, std::cout);
}

}  // namespace orv::cli::cmd
