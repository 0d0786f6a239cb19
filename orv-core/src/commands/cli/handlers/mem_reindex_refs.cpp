// Handler of `mem reindex-refs`: memory_refs rebuilt from every chunk.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/memory_files.h"
#include "cli/mem/reindex_refs.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::ReindexRefs& command, DispatchContext& context) {
  return mem::reindex_refs(context.memory_db, mem::workspace_root_from_config(), command.json,
                           std::cout);
}

}  // namespace orv::cli::cmd
