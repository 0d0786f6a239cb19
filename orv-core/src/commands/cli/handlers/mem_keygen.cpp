// Handler of `mem keygen`: question-key cycles, or the regeneration of the
// keys the memory self-test keeps missing.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/keygen.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Keygen& command, DispatchContext& context) {
  return mem::keygen(context.memory_db, context.root.path, command.batches, command.regen_misses, std::cout,
                     std::cerr);
}

}  // namespace orv::cli::cmd
