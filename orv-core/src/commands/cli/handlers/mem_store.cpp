// Handler of `mem store`: a fact from an outside caller into this month's
// store file, indexed at once.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/memory_files.h"
#include "cli/mem/store.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Store& command, DispatchContext& context) {
  const mem::StoreRequest request{command.text, command.tag, command.project, command.url, command.json};
  return mem::store(context.memory_db, request, mem::workspace_root_from_config(), std::cout, std::cerr);
}

}  // namespace orv::cli::cmd
