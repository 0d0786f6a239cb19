// Handler of `mem classify-hidden`, served before the core database opens:
// hidden facts classified by their supersession reason, or that undone.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/classify_hidden.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::ClassifyHidden& command, DispatchContext& context) {
  return mem::classify_hidden_command(context.memory_db, command.dry_run, command.undo, command.json, std::cout);
}

}  // namespace orv::cli::cmd
