// Handler of `mem retrieval-bench`: the report is printed and flushed whole
// before a failed bench ends the process with exit code 1 (a verdict, not
// an error).
#include <cstdio>
#include <cstdlib>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/retrieval_bench.h"
#include "project/output.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::RetrievalBench& command, DispatchContext& context) {
  auto out = mem::retrieval_bench(
      mem::RetrievalBenchOptions{
          .init = command.init,
          .golden = command.golden,
          .top_k = command.top_k,
          .json = command.json,
          .db = command.db,
          .passes = command.passes,
          .local = command.local,
          .scope = command.scope,
      },
      context.root.path, context.memory_db);
  if (!out) return fail(std::move(out).error());
  if (!out->err.empty()) {
    std::fwrite(out->err.data(), 1, out->err.size(), stderr);
    std::fflush(stderr);
  }
  project::print_text(out->text);
  project::flush_stdout();
  if (!out->pass) std::exit(1);
  return {};
}

}  // namespace orv::cli::cmd
