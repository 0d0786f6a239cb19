// Handler of `mem inject-bench`: the report is printed whole before a
// failed bench ends the process with exit code 1 (a verdict, not an error).
#include <cstdlib>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/inject_bench.h"
#include "project/output.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::InjectBench& command, DispatchContext& context) {
  auto out = mem::inject_bench(
      mem::InjectBenchOptions{
          .init = command.init,
          .golden = command.golden,
          .json = command.json,
          .db = command.db,
          .scope = command.scope,
      },
      context.root.path, context.memory_db);
  if (!out) return fail(std::move(out).error());
  project::print_text(out->text);
  project::flush_stdout();
  if (!out->pass) std::exit(1);
  return {};
}

}  // namespace orv::cli::cmd
