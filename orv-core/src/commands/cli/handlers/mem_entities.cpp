// Handler of `mem entities`: the chosen sub-command run on the project's
// memory.db (and, for `page`, the orv-core.db the dispatch opened), its
// output printed once it has returned.
#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/entities.h"
#include "db/database.h"
#include "project/output.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Entities& command, DispatchContext& context) {
  auto text = mem::entities(context.memory_db, context.core_db.get(), command.command);
  if (!text) return fail(std::move(text.error()));
  project::print_text(*text);
  return {};
}

}  // namespace orv::cli::cmd
