// Handler of `mem recall-bench`: the answer that this build has no recall
// bench.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/ledger_reports.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::RecallBench& command, DispatchContext& context) {
  return mem::recall_bench(context.memory_db, command.json, std::cout);
}

}  // namespace orv::cli::cmd
