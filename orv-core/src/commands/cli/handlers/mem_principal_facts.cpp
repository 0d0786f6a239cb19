// Handler of `mem principal-facts`: a member's whole profile from its import
// folder, as one JSON line; no database is opened.
#include <nlohmann/json.hpp>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/memory_files.h"
#include "cli/mem/principals.h"
#include "project/output.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::PrincipalFacts& command, DispatchContext&) {
  auto facts = mem::principal_facts(mem::workspace_root_from_config(), command.principal);
  if (!facts) mem::answer_principal_failure(facts.error());
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& fact : *facts) rows.push_back({{"source", fact.source}, {"text", fact.text}});
  const nlohmann::json answer{{"facts", std::move(rows)}, {"ok", true}, {"principal", command.principal}};
  project::print_text(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  return {};
}

}  // namespace orv::cli::cmd
