// Handler of `mem reject`: deletes imported or captured memory by snippet or
// chunk id and strips its lines from the memory files.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/memory_files.h"
#include "cli/mem/reject.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Reject& command, DispatchContext& context) {
  const mem::RejectRequest request{command.snippet, command.chunk_id, command.json};
  return mem::reject(context.memory_db, request, mem::workspace_root_from_config(), std::cout,
                     std::cerr);
}

}  // namespace orv::cli::cmd
