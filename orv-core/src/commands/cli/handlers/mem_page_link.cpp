// Handler of `mem page-link`: one memory stamped with the page it came from.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/memory_files.h"
#include "cli/mem/page_link.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::PageLink& command, DispatchContext& context) {
  return mem::page_link(context.memory_db, command.chunk_id, command.url, command.json,
                        mem::workspace_root_from_config(), std::cout);
}

}  // namespace orv::cli::cmd
