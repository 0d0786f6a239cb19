// Handler of `mcp-server`: gathers the memory database, the vault, the tool
// profile and the audit subject, then serves until the transport ends.
#include <memory>
#include <string>
#include <utility>

#include "cli/commands/serving.h"
#include "cli/dispatch.h"
#include "cli/not_available.h"
#include "db/database.h"
#include "hosts/disclosure.h"
#include "mcp_audit/audit.h"
#include "mcp_http/tool_profile.h"
#include "mcp_server/context.h"
#include "mcp_server/stdio.h"
#include "util/text.h"

namespace orv::cli::cmd {

namespace {

// The loopback HTTP transport joins here.
Status serve_http(const McpServer&, DispatchContext&, const mcp_http::ToolProfile&,
                  std::shared_ptr<db::Database>) {
  return fail(not_available("mcp-server --http"));
}

}  // namespace

// Every fallible step returns its error before serving starts, except opening the memory database,
// whose failure leaves the pointer null. The profile is settled before the transport is chosen, so
// both transports get the same one.
orv::Status handle(const McpServer& command, DispatchContext& context) {
  // The server runs without memory when memory.db does not open.
  std::shared_ptr<db::Database> memory_db;
  if (auto opened = db::Database::new_memory(util::path_text(context.memory_db)))
    memory_db = *std::move(opened);
  // An omitted vault counts as "portable", both for the disclosure and for the audit subject
  // below.
  const std::string vault_text = command.vault.value_or("portable");

  auto profile = mcp_http::ToolProfile::parse(command.profile.value_or("full"));
  if (!profile) return fail(std::move(profile.error()));
  // Widens the parsed profile in place, so it must come before the profile is handed to either
  // transport.
  if (command.allow_remember) profile->allow_remember();

  if (command.http) return serve_http(command, context, *profile, std::move(memory_db));

  // Just one branch of the conditional runs, so memory_db is moved once; the HTTP path above moves
  // it only when it returns.
  auto server = command.tool ? mcp_server::new_brain_loader_cli(*command.tool, context.core_db,
                                                                 std::move(memory_db))
                             : mcp_server::new_brain_loader(context.core_db, std::move(memory_db));
  if (!server) return fail(std::move(server.error()));

  const hosts::Disclosure disclosure = hosts::local_disclosure(vault_text);
  // A disclosure of kind Vault supplies its own name; other kinds fall back to the text as given.
  // The view points into disclosure or vault_text, so both must outlive the copy made below.
  const std::string_view chosen =
      util::trim(disclosure.kind == hosts::Disclosure::Kind::Vault ? std::string_view(disclosure.name)
                                                                   : std::string_view(vault_text));
  // A blank name leaves the vault as the loader set it.
  if (!chosen.empty()) server->vault = std::string(chosen);

  // The audit subject records the untrimmed vault text, not the name chosen above.
  const mcp_audit::Subject subject =
      mcp_audit::Subject::stdio(command.client_id, profile->name(), vault_text);
  return mcp_server::run_stdio(*server, *profile, subject);
}

}  // namespace orv::cli::cmd
