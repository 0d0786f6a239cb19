// Handler of `mem correct`: stores the right fact and supersedes the wrong
// chunks by it.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/correct.h"
#include "cli/mem/memory_files.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Correct& command, DispatchContext& context) {
  const mem::CorrectRequest request{command.right, command.wrong, command.chunk_id, command.tag, command.json};
  return mem::correct(context.memory_db, request, mem::workspace_root_from_config(), std::cout, std::cerr);
}

}  // namespace orv::cli::cmd
