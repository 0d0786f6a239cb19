// Handler of `mem cloud-notebook`: the snapshot on standard input mirrored
// into the notebook file, the counts as one JSON line.
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/cloud_notebook.h"
#include "cli/mem/memory_files.h"
#include "cli/text_arg.h"
#include "config/json_record.h"
#include "db/database.h"
#include "project/output.h"
#include "util/text.h"

namespace orv::cli::cmd {

// Checks the flag, then reads and parses the snapshot before opening the memory database, so
// missing or malformed input fails without touching it; a failure at any step returns its error
// and no JSON answer is printed.
orv::Status handle(const mem_cmd::CloudNotebook& command, DispatchContext& context) {
  if (!command.stdin_json) return fail("mem cloud-notebook reads its snapshot from stdin: pass --stdin-json");
  auto input = read_text_arg("-");
  if (!input) return fail(input.error());
  auto snapshot = config::json_record::read_text<mem::CloudSnapshot>(*input);
  if (!snapshot) return fail(snapshot.error());
  auto db = db::Database::new_memory(util::path_text(context.memory_db));
  if (!db) return fail(db.error());
  // The stream handed over is std::cerr, so what is written to it stays out of the JSON on
  // standard output.
  auto outcome = mem::cloud_notebook(**db, mem::workspace_root_from_config(), *snapshot, std::cerr);
  if (!outcome) return fail(outcome.error());
  // Name and value pairs in braces build a JSON object, whose keys the library sorts, so their
  // order here does not matter.
  const nlohmann::json answer{{"chunks_indexed", outcome->chunks_indexed}, {"facts", outcome->facts},
                              {"ok", true},  {"scope", "import:cloud"},
                              {"skipped", outcome->skipped},               {"unchanged", outcome->unchanged}};
  // Without an indent argument dump() emits no line breaks, so the newline added here ends the
  // single line.
  project::print_text(answer.dump() + "\n");
  return {};
}

}  // namespace orv::cli::cmd
