// Handler of `mem forget`: hides (or restores) the memories of one web site.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/forget.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Forget& command, DispatchContext& context) {
  const mem::ForgetRequest request{command.host, command.dry_run, command.undo, command.json};
  return mem::forget_host(context.memory_db, request, std::cout);
}

}  // namespace orv::cli::cmd
