// Handler of `mem scan`: a folder tree into memory.db or out of it, or the
// report of scanned documents whose files are gone.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/scan.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Scan& command, DispatchContext& context) {
  if (command.missing || command.prune_missing)
    return mem::scan_prune_missing(context.memory_db, command.prune_missing, command.force, std::cout);
  return mem::scan(context.memory_db, command.dir, command.glob, command.exclude, command.remove, std::cout);
}

}  // namespace orv::cli::cmd
