// Handler of `mem bench-extract`: picks the profile A/B run (--profiles),
// the recall parity run (--recall with --backends), the single recall run
// (--recall) or the structure/compare bench, prints its report and ends the
// process with the report's exit code once standard output is flushed.
#include <cstdlib>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/bench_extract.h"
#include "memory_bench/profile_bench.h"
#include "memory_bench/recall_bench.h"
#include "project/output.h"

namespace orv::cli::cmd {
namespace {

[[noreturn]] void finish(const mem::BenchOutput& output) {
  project::print_text(output.text);
  project::flush_stdout();
  std::exit(output.exit_code);
}

}  // namespace

orv::Status handle(const mem_cmd::BenchExtract& command, DispatchContext&) {
  if (command.profiles) {
    auto profiles = mem::parse_profiles(*command.profiles);
    if (!profiles) return fail(std::move(profiles.error()));
    auto report = memory_bench::run_profile_bench(command.backend, *profiles, command.transcripts);
    if (!report) return fail(std::move(report.error()));
    finish(mem::profile_output(*report, command.json));
  }
  if (command.recall && command.backends) {
    auto output = mem::parity_output(*command.backends, command.json, [](std::string_view provider) {
      return memory_bench::run_recall_bench(provider);
    });
    if (!output) return fail(std::move(output.error()));
    finish(*output);
  }
  if (command.recall) finish(mem::recall_output(memory_bench::run_recall_bench(command.backend), command.json));
  finish(mem::mem_bench_extract(command.backend, command.reference, command.json));
}

}  // namespace orv::cli::cmd
