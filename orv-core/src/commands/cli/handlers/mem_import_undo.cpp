// Handler of `mem import-undo`: takes back every import of the job's source.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/import_undo.h"
#include "cli/mem/memory_files.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::ImportUndo& command, DispatchContext& context) {
  return mem::import_undo(context.memory_db, context.root.path, mem::workspace_root_from_config(), command.job_id,
                          std::cout);
}

}  // namespace orv::cli::cmd
