// Handler of `mem queues`: the use ledger's two review queues.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/ledger_reports.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Queues& command, DispatchContext& context) {
  return mem::queues(context.memory_db, command.json, std::cout);
}

}  // namespace orv::cli::cmd
