// Handler of `mem principal-apply`: one fact batch from standard input onto
// a member or brand principal, answered as one JSON line whatever happens.
#include <nlohmann/json.hpp>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/principals.h"
#include "project/output.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::PrincipalApply& command, DispatchContext& context) {
  auto outcome = mem::principal_apply(command.stdin_json, context.memory_db);
  if (!outcome) mem::answer_principal_failure(outcome.error());
  const nlohmann::json answer{{"chunks_indexed", outcome->chunks_indexed},
                              {"ok", true},
                              {"replaced", outcome->replaced},
                              {"written", outcome->written}};
  project::print_text(answer.dump() + "\n");
  return {};
}

}  // namespace orv::cli::cmd
