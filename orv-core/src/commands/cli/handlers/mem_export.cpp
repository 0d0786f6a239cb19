// Handler of `mem export`: the pack or the paste digest of the project's
// memory.db, its output printed once the export has returned.
#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/export.h"
#include "project/output.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Export& command, DispatchContext& context) {
  auto text = mem::export_memory(context.memory_db, {.format = command.format,
                                                     .out = command.out,
                                                     .project = command.project,
                                                     .budget = command.budget,
                                                     .include_imports = command.include_imports,
                                                     .vault = command.vault});
  if (!text) return fail(std::move(text.error()));
  project::print_text(*text);
  return {};
}

}  // namespace orv::cli::cmd
