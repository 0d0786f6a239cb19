// Handler of `mem dedup`: the chosen sub-command run on the project's
// memory.db, its output printed once it has returned.
#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/dedup.h"
#include "project/output.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Dedup& command, DispatchContext& context) {
  auto text = mem::dedup(context.memory_db, command.command);
  if (!text) return fail(std::move(text.error()));
  project::print_text(*text);
  return {};
}

}  // namespace orv::cli::cmd
