// Handler of `mem profile`, served before the core database opens: the
// stored identity profile, or a fresh one.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/profile.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Profile& command, DispatchContext& context) {
  return mem::profile(context.memory_db, command.regenerate, command.json, std::cout, std::cerr);
}

}  // namespace orv::cli::cmd
