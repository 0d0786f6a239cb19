// Handler of `mem use`: what the use ledger knows of one fact.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/ledger_reports.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Use& command, DispatchContext& context) {
  return mem::chunk_use(context.memory_db, command.chunk_id, command.json, std::cout);
}

}  // namespace orv::cli::cmd
