// Handler of `mem reembed`: one bulk vector pass over memory.db.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/reembed.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Reembed& command, DispatchContext& context) {
  return mem::reembed(context.memory_db,
                      {.batch_size = command.batch_size,
                       .batches = command.batches,
                       .dry_run = command.dry_run,
                       .revert = command.revert,
                       .swap_model = command.swap_model},
                      std::cout);
}

}  // namespace orv::cli::cmd
