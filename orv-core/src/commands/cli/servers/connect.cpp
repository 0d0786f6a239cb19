// The connect-and-discover routine and the pieces it decides with.
#include "cli/servers/connect.h"

#include <fmt/format.h>

#include <utility>

#include "cli/servers/embed.h"
#include "credential_crypto/credential_crypto.h"
#include "db/database.h"
#include "mcp_client/universal_client.h"
#include "project/output.h"
#include "records/mcp_catalogue.h"
#include "util/json_instances.h"
#include "work_logger/work_logger.h"

namespace orv::cli::servers {

namespace {

using db::MCPConnectionType;

// Case-sensitive, which is why the error rules below test both "timeout" and "Timeout".
bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

// Goes to standard error so that debug text does not mix with the regular output.
void debug_line(std::string_view line) {
  if (db::debug_enabled()) project::print_error_text(std::string(line) + "\n");
}

// The install key lies beside the core file, as for every sealed value.
std::optional<project::Root> key_root(db::Database& database) {
  // A folder that is unknown and one that is empty both mean no key location. Callers then choose:
  // sealing fails, opening tries without the install key.
  auto folder = database.parent_dir();
  if (!folder || folder->empty()) return std::nullopt;
  return project::Root{*folder};
}

// The connection as stored: an HTTP server's header values sealed.
Result<MCPConnectionType> sealed_for_storage(db::Database& database,
                                             const MCPConnectionType& connection) {
  const auto* http = std::get_if<MCPConnectionType::HTTP>(&connection.value);
  // With nothing to seal the connection goes back unchanged and no key is needed, so STDIO and
  // Docker-gateway servers register even when no key folder is known.
  if (!http || !http->headers || http->headers->empty()) return connection;
  const auto root = key_root(database);
  // Fails instead of returning the plain headers, so a missing key cannot lead to unsealed values
  // in the database.
  if (!root) return fail("no credential key available");
  // Works on a copy: the caller still needs the plain values for the live client.
  MCPConnectionType::HTTP stored = *http;
  for (auto& [key, value] : *stored.headers) {
    auto sealed = credential_crypto::encrypt_credential(*root, value);
    // One value that cannot be sealed fails the whole connection, so a half-sealed set of headers
    // is never returned.
    if (!sealed) return fail(sealed.error());
    value = std::move(*sealed);
  }
  return MCPConnectionType(std::move(stored));
}

// STDIO is the fallback text: a new kind of connection would be announced as STDIO until it gets
// its own test here.
std::string_view announcement(const MCPConnectionType& connection) {
  if (std::holds_alternative<MCPConnectionType::HTTP>(connection.value))
    return "🌐 Detected HTTP URL, using HTTP MCP connection";
  if (std::holds_alternative<MCPConnectionType::DockerGateway>(connection.value))
    return "🐳 Using Docker MCP gateway connection";
  return "📡 Using STDIO MCP connection";
}

// A listing whose time ran out counts as empty; any other failure is the
// routine's.
template <class T>
Result<std::vector<T>> tolerate_timeout(Result<std::vector<T>> listed, std::string_view what) {
  if (listed) return listed;
  // The kind of failure is known only from its message, so this depends on the client's wording:
  // "timed out" is tolerated, while a message saying only "timeout" is returned as an error.
  if (contains(listed.error().message(), "timed out")) {
    project::print_line(fmt::format("⚠️  {} discovery timed out - server might be slow", what));
    // The empty list then goes to the replace step exactly like a listing from a server that
    // offers nothing.
    return std::vector<T>{};
  }
  return listed;
}

// Only an absent text gets the fallback; one that is present but empty is printed empty.
std::string or_default(const std::optional<std::string>& text, std::string_view fallback) {
  return text ? *text : std::string(fallback);
}

// Logs through the database file's path when there is one, and otherwise through the shared
// handle, as for a database without a file. The log's outcome is discarded, so a failure to log
// does not fail the connection.
void log_installation(db::Database& database, const std::shared_ptr<db::Database>& shared,
                      std::string_view name) {
  auto path = database.file_path();
  const auto logger = path && !path->empty() ? work_logger::WorkLogger::open(
                                                   std::filesystem::path(*path))
                                             : work_logger::WorkLogger(shared);
  (void)work_logger::log_installation_blocking(logger, name, "manual connection");
}

// The three counts are printed even when zero, but a section heading appears only when its list
// has entries.
void print_summary(std::string_view name, const std::vector<records::Tool>& tools,
                   const std::vector<records::Prompt>& prompts,
                   const std::vector<records::Resource>& resources) {
  project::print_line("✅ Connected! Discovered:");
  project::print_line(fmt::format("   🔧 Tools: {}", tools.size()));
  project::print_line(fmt::format("   📝 Prompts: {}", prompts.size()));
  project::print_line(fmt::format("   📄 Resources: {}", resources.size()));
  if (!tools.empty()) {
    project::print_line("\n🔧 Tools:");
    for (const auto& t : tools)
      project::print_line(
          fmt::format("  - {}: {}", t.name, or_default(t.description, "No description")));
  }
  if (!prompts.empty()) {
    project::print_line("\n📝 Prompts:");
    for (const auto& p : prompts)
      project::print_line(
          fmt::format("  - {}: {}", p.name, or_default(p.description, "No description")));
  }
  if (!resources.empty()) {
    project::print_line("\n📄 Resources:");
    for (const auto& r : resources)
      project::print_line(fmt::format("  - {}: {}", r.uri, or_default(r.name, "No name")));
  }
  project::print_line("\n💡 Next steps:");
  // Only the server name is filled in; the words in angle brackets are printed as they stand for
  // the user to replace.
  project::print_line(fmt::format(
      "   1. Add intent mappings: orv-core brain \"add intent mapping: <keyword> → {}::<tool>\"",
      name));
  project::print_line(
      "   2. Configure parameters: Edit extractors.toml or use parameter commands");
  project::print_line(fmt::format("   3. Test server: orv-core call {} <tool>", name));
}

}  // namespace

bool is_http_url(std::string_view candidate) {
  return (candidate.size() >= 7 && candidate.starts_with("http://")) ||
         (candidate.size() >= 8 && candidate.starts_with("https://"));
}

std::optional<std::string> choose_transport(std::string_view url,
                                            std::optional<std::string_view> transport) {
  if (!transport || *transport == "auto") {
    if (contains(url, "/sse")) return std::string("sse");
    return std::nullopt;
  }
  return std::string(*transport);
}

MCPConnectionType decide_connection(std::string_view command,
                                    const std::vector<std::string>& args,
                                    const std::optional<HeaderMap>& headers,
                                    std::optional<std::string_view> transport) {
  std::string_view candidate = command;
  if (command.empty() && !args.empty()) candidate = args.front();
  if (is_http_url(candidate))
    return MCPConnectionType::HTTP{std::string(candidate), headers,
                                   choose_transport(candidate, transport)};
  // Keeps the original command and not the candidate, so an empty command stays empty here even
  // when args has a first entry.
  return MCPConnectionType::STDIO{std::string(command), args};
}

// The order settles messages that fit several classes: "Connection timed out" is a timeout because
// that test comes before the one for "Connection", and "Authentication timeout" counts as
// authentication.
InitFailure classify_init_error(std::string_view message) {
  auto has = [&](std::string_view word) { return contains(message, word); };
  if (has("Authentication") || has("401")) return InitFailure::kAuthentication;
  if (has("timeout") || has("Timeout") || has("timed out")) return InitFailure::kTimeout;
  if (has("Connection") || has("Network")) return InitFailure::kConnection;
  if (has("Invalid")) return InitFailure::kInvalid;
  return InitFailure::kOther;
}

// Builds the lines without printing them, so the wording can be checked without a server;
// connect_with prints them.
std::vector<std::string> init_failure_lines(std::string_view message, std::string_view name,
                                            std::string_view command) {
  switch (classify_init_error(message)) {
    case InitFailure::kAuthentication: {
      std::string env = std::string(name);
      // Turns the server name into an environment variable name: "my-server" becomes "MY_SERVER",
      // shown below as "MY_SERVER_API_KEY". The cast to unsigned char is needed because toupper is
      // undefined for negative values, which bytes of non-ASCII names can be.
      for (char& c : env) c = c == '-' ? '_' : static_cast<char>(std::toupper(
                                                   static_cast<unsigned char>(c)));
      return {fmt::format("❌ Authentication failed: {}", message),
              "💡 Action required:",
              fmt::format("   1. Check if credentials are configured: orv-core credentials {} list",
                          name),
              fmt::format("   2. Add credentials: orv-core credentials {} add --cred-type api_key "
                          "<key>",
                          name),
              fmt::format("   3. Or use environment variable: orv-core credentials {} add "
                          "--cred-type api_key --from-env \"{}_API_KEY\"",
                          name, env)};
    }
    case InitFailure::kTimeout:
      return {fmt::format("⏰ Connection timeout: {}", message), "💡 Troubleshooting:",
              "   1. Check if the server URL is correct and reachable",
              "   2. Verify your network connection",
              "   3. The server may be slow to respond - try again"};
    case InitFailure::kConnection:
      // This is the only class that shows the command, since here a mistyped URL is a likely
      // cause.
      return {fmt::format("❌ Connection failed: {}", message), "💡 Troubleshooting:",
              fmt::format("   1. Verify the server URL is correct: {}", command),
              "   2. Check your internet connection",
              "   3. Ensure the server is running and accessible"};
    case InitFailure::kInvalid:
      return {fmt::format("❌ Invalid server response: {}", message),
              "💡 The server may not be a valid MCP server or may be incompatible",
              "   Verify the URL points to a valid MCP server endpoint"};
    case InitFailure::kOther:
      // Leaves the switch for the general text below, which also gives the function a return on
      // every path.
      break;
  }
  return {fmt::format("❌ Initialization failed: {}", message),
          "💡 Check the error message above for specific guidance"};
}

// Affects only the wording: connect_with carries on after either line. A reply such as "Method not
// found" gets the mild text.
std::string notification_failure_line(std::string_view text) {
  if (contains(text, "notifications/initialized") || contains(text, "Method") ||
      contains(text, "not found"))
    return "ℹ️  Server doesn't support initialized notification (this is okay)";
  return fmt::format("⚠️  Warning: Failed to send initialized notification: {}", text);
}

// Arguments, headers and transport matter only for the decision; afterwards they live inside the
// connection. The command is passed on separately because the hints show it as the caller gave it.
Status connect_and_discover(const std::shared_ptr<db::Database>& database, std::string_view name,
                            std::string_view command, const std::vector<std::string>& args,
                            const std::optional<HeaderMap>& headers,
                            std::optional<std::string_view> transport) {
  debug_line(fmt::format("🔌 Connecting to MCP server: {} ({})", name, command));
  return connect_with(database, name, decide_connection(command, args, headers, transport),
                      command);
}

// Order matters throughout: seal, record, connect, handshake, list, store, activate. The row comes
// first because the client is created with its id, so a server that cannot be reached has already
// been recorded when the error returns.
Status connect_with(const std::shared_ptr<db::Database>& database, std::string_view name,
                    const MCPConnectionType& connection, std::string_view command) {
  db::Database& db = *database;
  project::print_line(announcement(connection));

  // Two forms exist from here on: the sealed one goes to the database, the plain one to the
  // client. Swapping them would store readable header values or send sealed text to the server.
  auto stored = sealed_for_storage(db, connection);
  if (!stored) return fail(stored.error());
  auto server_id = db.upsert_server(name, *stored, std::nullopt);
  if (!server_id) return fail(server_id.error());

  auto client =
      mcp_client::UniversalMCPClient::new_(std::string(name), connection, *server_id, database);
  if (!client) return fail(client.error());

  debug_line("🔌 Connecting to MCP server...");
  // A failure at this step returns its error without hints; the diagnosis is printed only for a
  // failed initialize.
  if (auto connected = client->connect(); !connected) return fail(connected.error());

  debug_line("🤝 Initializing MCP protocol...");
  // The printed lines are for the user, and the same error still goes back to the caller, so the
  // verb fails as well.
  if (auto initialized = client->initialize(); !initialized) {
    for (const auto& line : init_failure_lines(initialized.error().message(), name, command))
      project::print_line(line);
    return fail(initialized.error());
  }
  project::print_line("✅ MCP protocol initialized successfully");

  // Not fatal: discovery goes on even when the notification could not be sent.
  if (auto notified = client->send_notification(); !notified)
    project::print_line(notification_failure_line(notified.error().message()));

  debug_line("🔍 Discovering capabilities...");
  // All three listings are fetched before any is stored, so a failure other than a timeout in one
  // of them leaves the catalogue kept so far untouched.
  auto tools = tolerate_timeout(client->list_tools(), "Tool");
  if (!tools) return fail(tools.error());
  auto prompts = tolerate_timeout(client->list_prompts(), "Prompt");
  if (!prompts) return fail(prompts.error());
  auto resources = tolerate_timeout(client->list_resources(), "Resource");
  if (!resources) return fail(resources.error());

  // The tools are stored before they are embedded, and the embedding's result is discarded: a
  // server stays usable by direct calls when embedding fails.
  if (auto s = db.replace_server_tools(*server_id, *tools); !s) return fail(s.error());
  (void)embed_server_tools(db, name, *tools);
  // An error from here on returns after the tools have been replaced; running the routine again
  // replaces all three lists.
  if (auto s = db.replace_server_prompts(*server_id, *prompts); !s) return fail(s.error());
  if (auto s = db.replace_server_resources(*server_id, *resources); !s) return fail(s.error());

  log_installation(db, database, name);
  print_summary(name, *tools, *prompts, *resources);

  // Comes last, so a run that returned early does not reach the activation.
  if (auto s = db.set_server_active(name, true); !s) return fail(s.error());
  return {};
}

// The reverse of sealed_for_storage, to be used on a stored row before connect_with, which expects
// plain values.
HeaderMap open_stored_headers(db::Database& database, const HeaderMap& stored) {
  const auto root = key_root(database);
  HeaderMap out;
  for (const auto& [key, value] : stored) {
    // Without a key folder the values are still tried one by one, so plain ones from older rows
    // remain readable.
    const auto outcome = root ? credential_crypto::decrypt_credential(*root, value)
                              : credential_crypto::decrypt_without_install_key(value);
    // The outcome has three cases: the value was never sealed, it was sealed and has been opened,
    // or it could not be opened. In the last case the header name stays in the map with an empty
    // value, so one bad value does not stop the others.
    if (const auto* plain = std::get_if<credential_crypto::Plaintext>(&outcome))
      out[key] = plain->value;
    else if (const auto* opened = std::get_if<credential_crypto::Decrypted>(&outcome))
      out[key] = opened->plaintext;
    else
      out[key] = "";
  }
  return out;
}

MCPConnectionType open_stored_connection(db::Database& database, const MCPConnectionType& stored) {
  const auto* http = std::get_if<MCPConnectionType::HTTP>(&stored.value);
  // Headers that are absent stay absent; a map that is present but empty goes through the opening
  // and stays present and empty.
  if (!http || !http->headers) return stored;
  // Copying the whole HTTP connection keeps the URL and the transport; only the headers are
  // exchanged.
  MCPConnectionType::HTTP plain = *http;
  plain.headers = open_stored_headers(database, *http->headers);
  return MCPConnectionType(std::move(plain));
}

}  // namespace orv::cli::servers
