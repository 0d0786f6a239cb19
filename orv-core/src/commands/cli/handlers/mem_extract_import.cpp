// Handler of `mem extract-import`: the foreground drain of one import job.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/extract_import.h"
#include "cli/mem/memory_files.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::ExtractImport& command, DispatchContext& context) {
  return mem::extract_import(context.memory_db, context.root.path, mem::workspace_root_from_config(), command.job,
                             command.batches, std::cout);
}

}  // namespace orv::cli::cmd
