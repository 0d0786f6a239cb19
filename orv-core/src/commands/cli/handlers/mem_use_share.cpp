// Handler of `mem use-share`: what share of the notes handed over to an AI
// were status notes.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "use_ledger/use_share.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::UseShare& command, DispatchContext& context) {
  return use_ledger::use_share(context.memory_db, command.since, command.until, command.by,
                               command.json, std::cout);
}

}  // namespace orv::cli::cmd
