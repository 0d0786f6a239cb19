// Handler of `mem context`: the principal and the host read and checked,
// the disclosure decided (for a host by its tier in hosts.toml, else this
// terminal's own), then the block printed.
#include "cli/commands/mem.h"

#include "cli/dispatch.h"
#include "cli/mem/context.h"
#include "cli/shared_routines.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Context& command, DispatchContext& context) {
  auto principal = parse_principal_arg(command.principal);
  if (!principal) return fail(std::move(principal.error()));
  const hosts::Audience audience = audience_of(*principal);
  const std::optional<std::string_view> vault =
      command.vault ? std::optional<std::string_view>(*command.vault) : std::nullopt;

  mem::ContextRequest request;
  if (command.host) {
    if (auto checked = mem::check_host_value(*command.host); !checked) return checked;
    request.decision = hosts::disclosure_for_stack(context.root.path, *command.host, audience, vault);
  } else {
    request.decision = hosts::local_disclosure(audience, vault);
  }
  request.query = command.query;
  request.top_k = command.top_k;
  request.memory_db = context.memory_db;
  request.json = command.json;
  request.all_memory = command.all_memory;
  return mem::context(request);
}

}  // namespace orv::cli::cmd
