// Handler of `mem principal-delete`: everything one member principal holds
// leaves memory, answered as one JSON line whatever happens.
#include <nlohmann/json.hpp>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/memory_files.h"
#include "cli/mem/principals.h"
#include "db/database.h"
#include "project/output.h"
#include "util/text.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::PrincipalDelete& command, DispatchContext& context) {
  const auto opened = db::Database::new_memory(util::path_text(context.memory_db));
  auto deleted = mem::principal_delete(opened, mem::workspace_root_from_config(), command.principal);
  if (!deleted) mem::answer_principal_failure(deleted.error());
  project::print_text(nlohmann::json{{"deleted", *deleted}, {"ok", true}}.dump() + "\n");
  return {};
}

}  // namespace orv::cli::cmd
