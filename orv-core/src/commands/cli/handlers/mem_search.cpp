// Handler of `mem search`: who the results are for and what the host may be
// shown decide the search; `--json` answers a failure as a JSON document.
#include <cstdlib>
#include <optional>
#include <string_view>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/search.h"
#include "cli/shared_routines.h"
#include "hosts/disclosure.h"
#include "project/output.h"

namespace orv::cli::cmd {
namespace {

// With --json the failure is the document on standard output and exit 1;
// otherwise the run's usual "Error: " line.
Status answer_failure(const mem_cmd::Search& command, Error error) {
  if (!command.json) return fail(std::move(error));
  project::print_text(mem::search_failure_json(error));
  project::flush_stdout();
  std::exit(1);
}

}  // namespace

orv::Status handle(const mem_cmd::Search& command, DispatchContext& context) {
  auto selection = parse_principal_arg(command.principal);
  if (!selection) return answer_failure(command, std::move(selection).error());
  const hosts::Audience audience = audience_of(*selection);
  const std::optional<std::string_view> vault =
      command.vault ? std::optional<std::string_view>(*command.vault) : std::nullopt;
  const hosts::DisclosureDecision decision = command.host
                                                 ? hosts::disclosure_for_host(context.root.path, *command.host, audience, vault)
                                                 : hosts::local_disclosure(audience, vault);
  auto out = mem::search(
      mem::SearchOptions{
          .query = command.query,
          .top_k = command.top_k,
          .project = command.project,
          .include_archived = command.include_archived,
          .as_of = command.as_of,
          .json = command.json,
      },
      decision, context.memory_db);
  if (!out) return answer_failure(command, std::move(out).error());
  project::print_text(*out);
  return {};
}

}  // namespace orv::cli::cmd
