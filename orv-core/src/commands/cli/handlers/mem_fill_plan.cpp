// Handler of `mem fill-plan`: a page's form model from standard input, the
// fill plan as one JSON line.
#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/fill_plan.h"
#include "cli/text_arg.h"
#include "project/output.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::FillPlan& command, DispatchContext& context) {
  if (!command.stdin_json) return fail("mem fill-plan reads its request from stdin: pass --stdin-json");
  auto input = read_text_arg("-");
  if (!input) return fail(input.error());
  auto line = mem::fill_plan_line(context.memory_db, *input, command.no_llm);
  if (!line) return fail(line.error());
  project::print_text(*line);
  return {};
}

}  // namespace orv::cli::cmd
