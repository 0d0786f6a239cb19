// Handler of `mem library`: the document library's command-line front, run
// before the core database opens.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/library.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Library& command, DispatchContext& context) {
  return mem::library(context.memory_db, context.root.path, command.command, std::cin, std::cout);
}

}  // namespace orv::cli::cmd
