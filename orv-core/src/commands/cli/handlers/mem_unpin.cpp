// Handler of `mem unpin`: the pin of one chunk cleared.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/unpin.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Unpin& command, DispatchContext& context) {
  return mem::unpin(context.memory_db, command.chunk_id, command.json, std::cout);
}

}  // namespace orv::cli::cmd
