// Handler of `mem health`: the vault self-test on demand.
#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/health.h"
#include "project/output.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Health& command, DispatchContext& context) {
  auto out = mem::health(
      mem::HealthOptions{.facts = command.facts, .runs = command.runs, .top_k = command.top_k, .json = command.json},
      context.root.path, context.memory_db);
  if (!out) return fail(std::move(out).error());
  project::print_text(*out);
  return {};
}

}  // namespace orv::cli::cmd
