// Handler of `mem circle-drop`: the circle left, its memory and rows gone;
// one line of JSON either way the drop ends.
#include <cstdlib>
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/circle.h"
#include "cli/mem/memory_files.h"
#include "db/database.h"
#include "project/output.h"
#include "util/text.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::CircleDrop& command, DispatchContext& context) {
  auto memory = db::Database::new_memory(util::path_text(context.memory_db));
  if (!memory) return fail(std::move(memory.error()));
  auto removed = mem::circle_drop(**memory, mem::workspace_root_from_config(), context.core_db.get(),
                                  command.circle_id, std::cerr);
  if (!removed) {
    project::print_text(mem::circle_failure_json(removed.error()) + "\n");
    project::flush_stdout();
    std::exit(1);
  }
  project::print_text(mem::circle_drop_json(command.circle_id, *removed) + "\n");
  return {};
}

}  // namespace orv::cli::cmd
