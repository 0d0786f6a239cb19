// Handler of `mcp-server`: gathers the memory database, the vault, the tool
// profile and the audit subject, then serves until the transport ends.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "brain_loader/intelligent_query.h"
#include "brain_loader/loader.h"
#include "cli/commands/serving.h"
#include "cli/dispatch.h"
#include "db/database.h"
#include "hosts/disclosure.h"
#include "mcp_http/serve.h"
#include "mcp_server/analysis_tools.h"
#include "mcp_server/context.h"
#include "mcp_server/stdio.h"
#include "mcp_server/tool_profile.h"
#include "oauth_bridge/connect_auth.h"
#include "tool_call/egress_audit.h"
#include "util/sha256.h"
#include "util/text.h"

namespace orv::cli::cmd {

namespace {

// The query tools' road to the brain loader: the context's own loader, or
// one over its core database (the HTTP transport builds contexts without).
Result<mcp_server::QueryReport> intelligent_query(const mcp_server::ServerContext& server,
                                                  std::string_view query) {
  std::shared_ptr<brain_loader::BrainLoader> loader = server.loader;
  if (!loader) {
    if (!server.db) return fail("the core database is not open");
    loader = brain_loader::BrainLoader::new_(server.db);
  }
  auto result = brain_loader::run_intelligent_query(*loader, query);
  if (!result) return fail(std::move(result.error()));
  mcp_server::QueryReport report;
  report.execution_time_ms = result->execution_time_ms;
  for (auto& section : result->sections)
    report.sections.push_back({std::move(section.title), std::move(section.content)});
  return report;
}

// The loopback HTTP transport, serving every client with a valid token; the
// console token lives under the project root the run settled.
Status serve_http(const McpServer& command, DispatchContext& context,
                  const mcp_server::ToolProfile& profile, std::shared_ptr<db::Database> memory_db) {
  mcp_http::ServeOptions options;
  options.project_folder = context.root.path.empty() ? std::filesystem::path(".") : context.root.path;
  options.profile = profile;
  options.db = context.core_db;
  options.vault = command.vault.value_or("portable");
  options.memory_db = std::move(memory_db);
  options.port = command.port.value_or(mcp_http::kDefaultPort);
  return mcp_http::serve(options);
}

}  // namespace

orv::Status handle(const McpServer& command, DispatchContext& context) {
  // Before any thread starts: they may still use OpenSSL while the server exits.
  util::init_crypto_without_exit_cleanup();
  // The server runs without memory when memory.db does not open.
  std::shared_ptr<db::Database> memory_db;
  if (auto opened = db::Database::new_memory(util::path_text(context.memory_db)))
    memory_db = *std::move(opened);
  const std::string vault_text = command.vault.value_or("portable");

  auto profile = mcp_server::ToolProfile::parse(command.profile.value_or("full"));
  if (!profile) return fail(std::move(profile.error()));
  if (command.allow_remember) profile->allow_remember();
  mcp_server::install_intelligent_query(&intelligent_query);
  // A server's 401 met while serving a call is never answered interactively.
  oauth_bridge::forbid_interactive_authorisation();

  if (command.http) return serve_http(command, context, *profile, std::move(memory_db));

  auto server = command.tool ? mcp_server::new_brain_loader_cli(*command.tool, context.core_db,
                                                                 std::move(memory_db))
                             : mcp_server::new_brain_loader(context.core_db, std::move(memory_db));
  if (!server) return fail(std::move(server.error()));

  const hosts::Disclosure disclosure = hosts::local_disclosure(hosts::Audience::self(), vault_text).disclosure;
  const std::string_view chosen =
      util::trim(disclosure.kind == hosts::Disclosure::Kind::Vault ? std::string_view(disclosure.name)
                                                                   : std::string_view(vault_text));
  if (!chosen.empty()) server->vault = std::string(chosen);

  const tool_call::Subject subject =
      tool_call::Subject::stdio(command.client_id, profile->name(), vault_text);
  return mcp_server::run_stdio(*server, *profile, subject);
}

}  // namespace orv::cli::cmd
