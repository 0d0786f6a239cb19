// Handler of `mem unarchive`: archived notes back into automatic recall.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/unarchive.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Unarchive& command, DispatchContext& context) {
  return mem::unarchive(context.memory_db, command.id, command.dry_run, command.json, std::cout);
}

}  // namespace orv::cli::cmd
