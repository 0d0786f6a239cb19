// Handler of `mem vault`: one vault operation on the project's memory.db,
// its output printed once the operation has returned.
#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/vault.h"
#include "project/output.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Vault& command, DispatchContext& context) {
  auto text = mem::vault(context.memory_db, command.command);
  if (!text) return fail(std::move(text.error()));
  project::print_text(*text);
  return {};
}

}  // namespace orv::cli::cmd
