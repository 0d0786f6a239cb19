/*
 * Reconnects stored servers, changes the command of one, and imports servers from a JSON document.
 * The single-server commands first look the name up through one helper, which prints and returns
 * the not-found error. Reconnecting reuses the stored connection through `connect_with`, while
 * update and import build a new one from a command and arguments through `connect_and_discover`.
 * The two batch commands work through their list in order, print a line for a server that cannot
 * be connected and go on, so their success status does not mean that each server came up.
 */
#include "cli/servers/reconnect.h"

#include <fmt/format.h>

#include <cstdlib>
#include <variant>

#include "cli/command_path.h"
#include "cli/servers/connect.h"
#include "cli/servers/stored_args.h"
#include "cli/stdin_reader.h"
#include "db/database.h"
#include "db/servers.h"
#include "project/output.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::cli::servers {
namespace {

#if defined(__APPLE__)
// A constant rather than an `#if` around the skip below, so that the skipping code is compiled on
// every platform.
constexpr bool kOnMacos = true;
#else
constexpr bool kOnMacos = false;
#endif

constexpr std::string_view kMacOnlyServer = "orv-mac-control";

// The stored connection with its header values opened, or the not-found
// line and error.
Result<db::MCPConnectionType> stored_connection(db::Database& db, std::string_view name) {
  auto stored = db.get_server_config(name);
  // There are two levels to check: the outer result says whether the database could be read, the
  // inner one whether the name is registered. Only the second case prints a line.
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) {
    project::print_line(fmt::format("❌ Server not found: {}", name));
    return fail(fmt::format("Server not found: {}", name));
  }
  return open_stored_connection(db, (*stored)->config.connection_type);
}

// The text a connection was started with, for the diagnosis hints.
std::string command_text(const db::MCPConnectionType& connection) {
  // Any alternative other than STDIO and HTTP falls to the last branch, so a new connection kind
  // would compile and be given the Docker text.
  return std::visit(
      [](const auto& c) -> std::string {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, db::MCPConnectionType::STDIO>)
          return c.command;
        else if constexpr (std::is_same_v<T, db::MCPConnectionType::HTTP>)
          return c.url;
        else
          return "./docker-mcp";
      },
      connection.value);
}

}  // namespace

// The result is all or nothing: one bad element fails the whole document, so a caller holding
// entries knows that every one has the right shape. The third string is not looked into here;
// `import_document` parses it later.
Result<std::vector<ImportEntry>> parse_import_document(std::string_view text) {
  auto parsed = util::parse_json(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_array()) return fail("invalid import document: expected a JSON array of [name, command, args] triples");
  std::vector<ImportEntry> entries;
  entries.reserve(parsed->size());
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    // The order of the tests matters. The size must be known to be 3 before the elements are read,
    // because indexing past the end of a constant JSON array is undefined.
    const auto& item = (*parsed)[i];
    const bool triple = item.is_array() && item.size() == 3 && item[0].is_string() && item[1].is_string() &&
                        item[2].is_string();
    if (!triple)
      return fail(fmt::format("invalid import document: element {} is not a [name, command, args] triple of strings",
                              i + 1));
    entries.push_back({item[0].get<std::string>(), item[1].get<std::string>(), item[2].get<std::string>()});
  }
  return entries;
}

Status reconnect(const std::shared_ptr<db::Database>& db, std::string_view name) {
  auto connection = stored_connection(*db, name);
  if (!connection) return std::unexpected(connection.error());
  project::print_line(fmt::format("🔄 Reconnecting to server: {}", name));
  if (auto done = connect_with(db, name, *connection, command_text(*connection)); !done) return done;
  project::print_line(fmt::format("✅ Reconnected and updated: {}", name));
  return {};
}

// A failed read of the database ends the pass with its error, while a failed connection only
// prints a line.
Status reconnect_all(const std::shared_ptr<db::Database>& db, const std::filesystem::path& install_root) {
  auto servers = db->list_active_servers();
  if (!servers) return std::unexpected(servers.error());
  if (servers->empty()) {
    project::print_line("🔄 No active servers to reconnect (disabled servers skipped)");
    return {};
  }
  const std::size_t total = servers->size();
  project::print_line(fmt::format("🔄 Reconnecting {} active servers...", total));
  project::print_line("");
  for (std::size_t i = 0; i < total; ++i) {
    const auto& server = (*servers)[i];
    // Reads the server again because the listing may be out of date by the time its turn comes.
    // This happens before the platform check, so a read error also counts for a server that would
    // be skipped.
    auto stored = db->get_server_config(server.name);
    if (!stored) return std::unexpected(stored.error());
    // A skipped server keeps its place in the count: with three servers and the second skipped,
    // the progress lines read 1/3 and 3/3.
    if (!kOnMacos && server.name == kMacOnlyServer) {
      project::print_line(fmt::format("  ⏭️  Skipping {} (macOS-only) on this platform", server.name));
      continue;
    }
    project::print_line(fmt::format("  🔄 Reconnecting {}/{}: {}", i + 1, total, server.name));
    // Starts as a failure and is replaced only when the server is still stored, so a removed one
    // is reported like any other failure.
    Status done = fail(fmt::format("Server not found: {}", server.name));  // removed since the listing
    if (*stored) {
      db::MCPConnectionType connection = open_stored_connection(*db, (*stored)->config.connection_type);
      if (auto* stdio = std::get_if<db::MCPConnectionType::STDIO>(&connection.value)) {
        // The bundled npx of the install, never one relative to the working folder.
        const std::string resolved = resolve_npx(stdio->command);
        // Only a command that `resolve_npx` changes is placed under the install root; others stay
        // as stored. The change is made before the call below, so the connection and the text for
        // its hints name the same program.
        if (resolved != stdio->command) stdio->command = resolve_command_path(resolved, install_root).string();
      }
      done = connect_with(db, server.name, connection, command_text(connection));
    }
    if (done)
      project::print_line(fmt::format("    ✅ Reconnected: {}", server.name));
    else
      project::print_line(fmt::format("    ❌ Failed to reconnect {}: {}", server.name, done.error().message()));
    project::print_line("");
  }
  project::print_line("🔄 Reconnection process completed");
  return {};
}

// The old connection is read for two things: to refuse an unknown name and to carry its headers
// over. The stored command and arguments are not used.
Status update_config(const std::shared_ptr<db::Database>& db, std::string_view name, std::string_view command,
                     const std::vector<std::string>& args) {
  auto connection = stored_connection(*db, name);
  if (!connection) return std::unexpected(connection.error());
  // Having the variable set is enough, whatever its value, even an empty one.
  if (std::getenv("DEBUG") != nullptr) {
    project::print_error_text(fmt::format("🔧 Updating configuration for server: {}\n  New command: {}\n  New arguments: {}\n",
                                          name, command, join_args(args)));
  }
  // The stored headers (an API key, say) stay with the server.
  std::optional<HeaderMap> headers;
  // Stays empty for a server that was not stored as HTTP, since only that kind has headers to
  // carry over.
  if (const auto* http = std::get_if<db::MCPConnectionType::HTTP>(&connection->value)) headers = http->headers;
  if (auto done = connect_and_discover(db, name, command, args, headers, std::nullopt); !done) return done;
  project::print_line(fmt::format("✅ Updated configuration and rediscovered capabilities for: {}", name));
  return {};
}

Status import_servers(const std::shared_ptr<db::Database>& db, std::chrono::milliseconds wait) {
  return import_document(db, read_stdin_with_limit(wait));
}

Status import_document(const std::shared_ptr<db::Database>& db, std::string_view input) {
  // Tested before parsing, because blank text is not valid JSON and would be reported as an error
  // instead of as nothing to do.
  if (util::trim(input).empty()) {
    project::print_line("No input provided for import");
    return {};
  }
  // The whole document is checked before the first server is touched, so a wrong shape in the last
  // element still means that nothing is imported.
  auto entries = parse_import_document(input);
  if (!entries) return std::unexpected(entries.error());
  if (entries->empty()) {
    project::print_line("No servers to import");
    return {};
  }
  const std::size_t total = entries->size();
  project::print_line(fmt::format("📥 Importing {} servers...", total));
  project::print_line("");
  for (std::size_t i = 0; i < total; ++i) {
    const auto& entry = (*entries)[i];
    auto args = parse_stored_args(entry.args);
    // Unlike a failed connection, an argument list that cannot be parsed ends the import here.
    // Entries before this one have already been handled, and later ones are not tried.
    if (!args) return std::unexpected(args.error());
    project::print_line(fmt::format("  📥 Importing {}/{}: {}", i + 1, total, entry.name));
    if (auto done = connect_and_discover(db, entry.name, entry.command, *args, std::nullopt, std::nullopt))
      project::print_line(fmt::format("    ✅ Imported: {}", entry.name));
    else
      project::print_line(fmt::format("    ❌ Failed to import {}: {}", entry.name, done.error().message()));
    project::print_line("");
  }
  project::print_line("📥 Import process completed");
  return {};
}

}  // namespace orv::cli::servers
