// Handlers of `mcp`: attaching local assistant clients to orv's MCP server,
// listing and revoking their tokens, and what they did.
#include "cli/commands/mcp.h"

#include <fmt/format.h>

#include "assistant_clients/registry.h"
#include "cli/dispatch.h"
#include "cli/mcp/known_vaults.h"
#include "cli/mcp/reports.h"
#include "db/database.h"
#include "mcp_audit/views.h"
#include "mcp_install/clients.h"
#include "mcp_install/install.h"
#include "mcp_server/tool_profile.h"
#include "net/port.h"
#include "project/output.h"
#include "project/paths.h"
#include "util/text.h"

namespace orv::cli::cmd {
namespace {

std::string known_names() {
  std::string out;
  for (const auto& client : mcp_install::known_clients()) {
    if (!out.empty()) out += ", ";
    out += client.id;
  }
  return out;
}

Status no_database() { return fail("the core database is not open"); }

}  // namespace

orv::Status handle(const mcp_cmd::Install& command, DispatchContext& context) {
  if (command.rate_limit && !command.http && !command.print)
    return fail(
        "--rate-limit applies to HTTP clients (add --http or --print); on stdio the client id is a label, "
        "not a credential, so a limit keyed on it enforces nothing");
  // A token is minted narrow; a stdio entry runs as its owner started it.
  const std::string profile = command.profile.value_or(command.http || command.print ? "memory" : "full");
  const std::string vault = command.vault.value_or("portable");
  if (auto parsed = mcp_server::ToolProfile::parse(profile); !parsed) return fail(parsed.error());
  if (!command.print && command.http && command.client == "dsh")
    return fail("dsh takes a stdio entry only \u2014 drop --http");
  db::Database* db = command.http || command.print ? context.core_db.get() : nullptr;

  if (const auto known = mcp::known_vaults(context.memory_db); mcp::filter_contains(known, vault) == false) {
    const std::string warning = mcp::vault_warning(vault, *known);
    if (command.print) {
      std::string_view rest = warning;
      std::string commented;
      while (!rest.empty()) commented += "# " + std::string(util::next_line(rest)) + "\n";
      project::print_text(commented + "\n");
    } else {
      project::print_text(warning + "\n\n");
    }
  }
  const std::uint16_t port = command.port.value_or(8787);

  if (command.print) {
    if (db == nullptr) return no_database();
    auto text = mcp_install::print_config(*db, profile, port, vault, command.client_id.value_or("custom"),
                                          command.label.value_or("Pasted config"), command.rate_limit,
                                          context.root.path);
    if (!text) return fail(text.error());
    project::print_text(*text);
    return {};
  }
  if (!command.client) {
    project::print_text(mcp::detection_text(mcp_install::detect_clients()));
    return {};
  }
  const mcp_install::KnownClient* target = mcp_install::client_target(*command.client);
  if (target == nullptr)
    return fail(fmt::format("unknown client '{}'. Known: {}. Use --print for anything else.", *command.client,
                            known_names()));
  if (command.http && db == nullptr) return no_database();
  mcp_install::InstallRequest request{project::cwd_or_dot(), context.root.path, profile, command.http, port, db,
                                      vault, command.rate_limit};
  auto outcome = mcp_install::install(*target, request);
  if (!outcome) return fail(outcome.error());

  std::string out = fmt::format("{} {} \u2192 {}\n", outcome->existed ? "Updated" : "Attached", target->label,
                                util::path_text(outcome->config));
  if (outcome->backup) out += fmt::format("  backup: {}\n", util::path_text(*outcome->backup));
  out += fmt::format("  profile: {}   vault: {}   transport: {}\n", profile, vault,
                     command.http ? "http" : "stdio");
  if (command.http) {
    if (outcome->token_file)
      out += fmt::format("  token:   {} (0600) \u2014 export {} from it before starting {}\n",
                         util::path_text(outcome->token_file->relative), outcome->token_file->variable,
                         target->label);
    else
      out += fmt::format(
          "  token:   minted for this client alone \u2014 `mcp revoke {}` cuts it off without touching the "
          "others\n",
          target->id);
    if (!net::port_listening(port))
      out += fmt::format(
          "\n  \u26a0\ufe0f  Nothing is serving port {} yet. Start it, or {} will connect to nothing:\n"
          "        ./orv-core mcp-server --http --port {} --profile {}\n",
          port, target->label, port, profile);
  }
  out += fmt::format("\nRestart {} to pick it up.\n", target->label);
  project::print_text(out);
  return {};
}

orv::Status handle(const mcp_cmd::List& command, DispatchContext&) {
  const auto statuses = mcp_install::detect_clients();
  project::print_text(command.json ? mcp::list_json(statuses) : mcp::list_text(statuses));
  return {};
}

orv::Status handle(const mcp_cmd::Clients& command, DispatchContext& context) {
  if (!context.core_db) return no_database();
  auto rows = assistant_clients::list_clients(*context.core_db);
  if (!rows) return fail(rows.error());
  const auto known = mcp::known_vaults(context.memory_db);
  project::print_text(command.json ? mcp::clients_json(*rows, known) : mcp::clients_text(*rows, known));
  return {};
}

orv::Status handle(const mcp_cmd::Revoke& command, DispatchContext& context) {
  if (!context.core_db) return no_database();
  auto revoked = assistant_clients::revoke_client(*context.core_db, command.client);
  if (!revoked) return fail(revoked.error());
  project::print_text(command.json ? mcp::revoke_json(command.client, *revoked)
                                   : mcp::revoke_text(command.client, *revoked));
  return {};
}

orv::Status handle(const mcp_cmd::Uninstall& command, DispatchContext&) {
  const mcp_install::KnownClient* target = mcp_install::client_target(command.client);
  if (target == nullptr) return fail(fmt::format("unknown client '{}'", command.client));
  auto changed = mcp_install::uninstall(*target, project::cwd_or_dot());
  if (!changed) return fail(changed.error());
  project::print_text(*changed ? fmt::format("Detached {} \u2192 {}\n", target->label, util::path_text(**changed))
                               : fmt::format("{} was not attached \u2014 nothing to do.\n", target->label));
  return {};
}

orv::Status handle(const mcp_cmd::Audit& command, DispatchContext& context) {
  if (!context.core_db) return no_database();
  if (command.summary) {
    auto rows = mcp_audit::audit_summary(*context.core_db, mcp_audit::kRetentionDays);
    if (!rows) return fail(rows.error());
    project::print_text(command.json ? mcp::summary_json(*rows) : mcp::summary_text(*rows));
    return {};
  }
  const std::optional<std::string_view> client =
      command.client ? std::optional<std::string_view>(*command.client) : std::nullopt;
  auto rows = mcp_audit::audit_rows(*context.core_db, command.limit.value_or(40), client, command.denied);
  if (!rows) return fail(rows.error());
  project::print_text(command.json ? mcp::audit_json(*rows) : mcp::audit_text(*rows, command.denied));
  return {};
}

orv::Status handle(const Mcp& command, DispatchContext& context) {
  return command.command.visit([&](const auto& sub) -> Status { return handle(sub, context); });
}

}  // namespace orv::cli::cmd
