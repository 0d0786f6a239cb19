// Handler of `mem circle-facts`: the circle's live facts as one line of
// JSON, read from its ledger; no database is opened.
#include <cstdlib>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/circle.h"
#include "cli/mem/memory_files.h"
#include "project/output.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::CircleFacts& command, DispatchContext&) {
  auto facts = mem::circle_ledger(mem::workspace_root_from_config(), command.circle_id);
  if (!facts) {
    project::print_text(mem::circle_failure_json(facts.error()) + "\n");
    project::flush_stdout();
    std::exit(1);
  }
  project::print_text(mem::circle_facts_json(command.circle_id, *facts) + "\n");
  return {};
}

}  // namespace orv::cli::cmd
