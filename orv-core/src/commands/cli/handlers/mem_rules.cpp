// Handler of `mem rules`: a vault's digest rendered for another assistant's
// rules file, printed or spliced into --out.
#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/rules.h"
#include "project/output.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Rules& command, DispatchContext& context) {
  auto text = mem::rules(context.memory_db, command.vault, command.format, command.out);
  if (!text) return fail(std::move(text.error()));
  project::print_text(*text);
  return {};
}

}  // namespace orv::cli::cmd
