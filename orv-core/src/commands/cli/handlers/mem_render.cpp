// Handler of `mem render`: the MEMORY.md rendering, printed and optionally
// stored as the global snapshot.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/render.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Render& command, DispatchContext& context) {
  return mem::render(context.memory_db, command.project, command.budget, command.write, command.json, std::cout,
                     std::cerr);
}

}  // namespace orv::cli::cmd
