// Handler of `context`. The session-start form (--base-only) answers before
// any database is opened and never fails; the per-prompt forms
// (--memories-only, --stdin) open their databases here, before the
// running-process guard, and answer empty when the core file cannot be
// opened; the full form runs after the core database opened.
#include <fmt/format.h>

#include "cli/commands/server_memory.h"
#include "cli/context/run.h"
#include "cli/dispatch.h"
#include "cli/mem/open_memory_db.h"
#include "db/core_path.h"
#include "db/database.h"
#include "project/output.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::cli::cmd {

orv::Status handle(const Context& command, DispatchContext& dispatch) {
  const cli::context::ContextRequest request{.prompt = command.prompt,
                                        .base_only = command.base_only,
                                        .memories_only = command.memories_only,
                                        .read_stdin = command.stdin,
                                        .json = command.json};
  if (command.base_only) {
    // A session start must never fail the assistant: a block that cannot be
    // built is answered with nothing.
    if (auto block = cli::context::base_block())
      if (auto answer = cli::context::answer_text(*block, command.json)) project::print_text(*answer);
    return {};
  }
  std::shared_ptr<db::Database> memory;
  if (auto opened = mem::open_memory_db(dispatch.memory_db)) memory = std::move(*opened);
  if (dispatch.phase == Phase::MemoryOnly) {
    auto core = db::Database::open_existing(util::path_text(db::core_db_path(dispatch.root)));
    if (!core) {
      if (env::get("DEBUG"))
        project::print_error_text(fmt::format("[context {}] DB open failed: {}, returning empty\n",
                                              command.memories_only ? "--memories-only" : "--stdin",
                                              core.error().chain()));
      if (command.json) project::print_text("{\"additional_context\":\"\"}");
      return {};
    }
  }
  return cli::context::run(request, std::move(memory), dispatch.memory_db);
}

}  // namespace orv::cli::cmd
