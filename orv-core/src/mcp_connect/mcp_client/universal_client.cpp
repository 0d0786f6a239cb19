// The client handle of one outside MCP server; see universal_client.h.
#include "mcp_client/universal_client.h"

#include <cctype>

#include <fmt/format.h>

#include "db/database.h"
#include "db/server_side.h"
#include "db/servers.h"
#include "mcp_client/debug_log.h"
#include "mcp_client/docker_gateway.h"
#include "mcp_client/http_connection.h"
#include "mcp_client/server_roots.h"
#include "mcp_client/stdio_connection.h"
#include "records/mcp_catalogue.h"
#include "util/json_instances.h"

namespace orv::mcp_client {

namespace {

using json = nlohmann::json;

// The switch is read only in here, so callers have already built their text, even when logging is
// off. Keep the arguments cheap and free of side effects.
void debug(const std::string& line) {
  if (debug_on()) debug_line(line);
}

// Dumping as a JSON string escapes quotes, backslashes and line breaks, so a value cannot break up
// the one-line rendering it is put into.
std::string quoted(const std::string& s) { return json(s).dump(); }

// The separator goes before every item but the first: a and b give ["a", "b"], and an empty list
// gives [].
std::string text_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + quoted(items[i]);
  return out + "]";
}

// Keeps an unset value apart from an empty one: None against Some("").
std::string optional_text(const std::optional<std::string>& s) {
  return s ? fmt::format("Some({})", quoted(*s)) : std::string("None");
}

// The connection type in its diagnostic form: the variant's name and its fields.
std::string type_form(const db::MCPConnectionType& type) {
  if (const auto* stdio = std::get_if<db::MCPConnectionType::STDIO>(&type.value)) {
    return fmt::format("STDIO {{ command: {}, args: {} }}", quoted(stdio->command), text_list(stdio->args));
  }
  if (const auto* http = std::get_if<db::MCPConnectionType::HTTP>(&type.value)) {
    std::string headers = "None";
    if (http->headers) {
      // Header values are credentials: only the names show.
      std::vector<std::string> names;
      for (const auto& entry : *http->headers) names.push_back(entry.first);
      headers = "Some(" + text_list(names) + ")";
    }
    return fmt::format("HTTP {{ url: {}, headers: {}, transport: {} }}", quoted(http->url), headers,
                       optional_text(http->transport));
  }
  // std::get throws on another alternative, so this relies on the two branches above having
  // returned. A further connection type needs its own branch before this line.
  const auto& gateway = std::get<db::MCPConnectionType::DockerGateway>(type.value);
  return fmt::format("DockerGateway {{ servers: {}, transport: {}, port: {} }}", text_list(gateway.servers),
                     quoted(gateway.transport), gateway.port ? fmt::format("Some({})", *gateway.port) : "None");
}

Result<std::unique_ptr<MCPTransport>> http_transport(const std::string& server_name,
                                                      const db::MCPConnectionType::HTTP& http,
                                                      const std::optional<std::int64_t>& server_id,
                                                      const std::shared_ptr<db::Database>& database) {
  // Serves both fallbacks below. The database is a parameter because one caller has none to give,
  // while the other still passes its own on although no id was found. The captures are references,
  // so the lambda must not outlive this call.
  const auto without_credentials = [&](std::shared_ptr<db::Database> db) -> Result<std::unique_ptr<MCPTransport>> {
    HttpConnectionRecord record;
    record.url = http.url;
    record.hint = http.transport;
    record.server_name = server_name;
    record.timeout = std::chrono::seconds(30);
    record.headers = http.headers;
    record.database = std::move(db);
    record.max_retries = 3;
    auto built = HttpMCPConnection::new_with_transport_and_name(std::move(record));
    if (!built) return fail(built.error());
    return std::unique_ptr<MCPTransport>(std::move(*built));
  };
  if (!database) {
    debug("⚠️  [UniversalMCPClient] No database provided, using new_with_transport (no credentials)");
    return without_credentials(nullptr);
  }
  // A local copy, so that an id found by name goes to the connection alone and never back to the
  // caller's server_id.
  std::optional<std::int64_t> id = server_id;
  if (!id) {
    auto row = database->get_server(server_name);
    // Two layers are tested: row is false when the lookup itself failed, *row is empty when the
    // lookup worked but found no such server.
    if (row && *row) {
      id = (*row)->id;
      debug(fmt::format("✅ [UniversalMCPClient] Resolved server_id {} for '{}' from database", *id, server_name));
    } else {
      // The two cases differ only in what is logged. Neither fails the build: the connection is
      // made without stored credentials.
      if (row) {
        debug(fmt::format("⚠️  [UniversalMCPClient] Server '{}' not found in database, cannot load credentials",
                          server_name));
      } else {
        debug(fmt::format("⚠️  [UniversalMCPClient] Error looking up server '{}': {}", server_name,
                          row.error().message()));
      }
      debug("⚠️  [UniversalMCPClient] No server_id available, using new_with_transport (no credentials)");
      return without_credentials(database);
    }
  }
  debug(fmt::format("🔍 [UniversalMCPClient] Calling new_with_credentials for server_id: {}", *id));
  auto built =
      HttpMCPConnection::new_with_credentials(http.url, id, server_name, database, http.headers, http.transport);
  if (!built) return fail(built.error());
  return std::unique_ptr<MCPTransport>(std::move(*built));
}

Result<std::unique_ptr<MCPTransport>> build_transport(const std::string& server_name,
                                                       const db::MCPConnectionType& type,
                                                       const std::optional<std::int64_t>& server_id,
                                                       const std::shared_ptr<db::Database>& database) {
  if (const auto* stdio = std::get_if<db::MCPConnectionType::STDIO>(&type.value)) {
    // The roots are looked up while the transport is built, through a plain pointer that is null
    // when there is no database. The connection itself gets the counted reference.
    return std::unique_ptr<MCPTransport>(std::make_unique<StdioMCPConnection>(
        stdio->command, stdio->args, server_id, stored_roots(database.get(), server_id), database));
  }
  if (const auto* http = std::get_if<db::MCPConnectionType::HTTP>(&type.value)) {
    return http_transport(server_name, *http, server_id, database);
  }
  const auto& gateway = std::get<db::MCPConnectionType::DockerGateway>(type.value);
  debug(fmt::format("🔍 [Docker Gateway] Creating connection for {} with servers: {}", server_name,
                    text_list(gateway.servers)));
  // The gateway connection takes the whole type value rather than the gateway alternative, and
  // neither the id nor the database.
  return std::unique_ptr<MCPTransport>(std::make_unique<DockerGatewayMCPConnection>(server_name, type));
}

// The server refused the call for its session, so it ran none of it: the
// session expired, or (while another copy is starting a new session) the
// call went out without one and was refused with a 400 naming the session
// or saying the server is not initialized.
bool session_refused(const Error& error, bool had_session) {
  // The index comes from a default-built variant instead of a written number, so it follows the
  // declaration order in transport.h: SessionExpired is 7, ServerError is 4. An error without a
  // kind equals neither and ends as false.
  const auto kind = remote_error_kind(error);
  if (kind == RemoteServerError::Variant(RemoteServerError::SessionExpired{}).index()) return true;
  // Without an earlier session a 400 says nothing about a lost one, so it is left to the caller as
  // an ordinary failure.
  if (!had_session || kind != RemoteServerError::Variant(RemoteServerError::ServerError{}).index()) return false;
  std::string text = error.message();
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes of UTF-8 text can be where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The test reads the message text, so it depends on the wording of RemoteServerError::display().
  // "Server error 400: Session not found" counts as refused; "Server error 400: bad arguments"
  // does not, and that call is not sent again.
  return text.starts_with("server error 400") &&
         (text.find("session") != std::string::npos || text.find("not initialized") != std::string::npos);
}

}  // namespace

// The gateway process is not a parameter and starts empty; connect(), clone(), share() or
// set_shared_process() fills it in later.
UniversalMCPClient::UniversalMCPClient(std::string server_name, std::unique_ptr<db::MCPConnectionType> connection_type,
                                       std::optional<std::int64_t> server_id, std::shared_ptr<db::Database> database,
                                       std::shared_ptr<MCPTransport> transport)
    : server_id_(server_id),
      server_name_(std::move(server_name)),
      connection_type_(std::move(connection_type)),
      transport_(std::move(transport)),
      database_(std::move(database)) {}

// These are defaulted here and not in the header because the header only forward-declares
// db::MCPConnectionType, and destroying a unique_ptr to it needs the complete type.
UniversalMCPClient::UniversalMCPClient(UniversalMCPClient&&) noexcept = default;
UniversalMCPClient& UniversalMCPClient::operator=(UniversalMCPClient&&) noexcept = default;
UniversalMCPClient::~UniversalMCPClient() = default;

Result<UniversalMCPClient> UniversalMCPClient::new_(std::string server_name, db::MCPConnectionType connection_type,
                                                    std::optional<std::int64_t> server_id,
                                                    std::shared_ptr<db::Database> database) {
  debug(fmt::format("🔍 [UniversalMCPClient] Creating connection for {} with type: {}", server_name,
                    type_form(connection_type)));
  // The transport must be built before the moves below, since it reads the name, the type and the
  // database by reference.
  auto transport = build_transport(server_name, connection_type, server_id, database);
  if (!transport) return fail(transport.error());
  return UniversalMCPClient(std::move(server_name), std::make_unique<db::MCPConnectionType>(std::move(connection_type)),
                            server_id, std::move(database), std::shared_ptr<MCPTransport>(std::move(*transport)));
}

Status UniversalMCPClient::connect() {
  // The result is held back until the end, so that the gateway process is picked up on failure
  // too.
  Status connected = transport_->connect();
  if (kind() == ConnectionKind::DockerGateway) {
    // Assigned only when there is one, so a process taken over earlier is not dropped by a
    // transport that reports none.
    if (auto process = transport_->shared_process()) {
      shared_process_ = std::move(process);
      debug(fmt::format("✅ [Extract] Found shared process for Docker Gateway: {}", server_name_));
    } else {
      debug(fmt::format("⚠️ [Extract] No shared process found for Docker Gateway: {}", server_name_));
    }
  }
  return connected;
}

// The gateway is handled first, by configured type; HTTP is then recognised by the transport's
// real class; whatever remains is rebuilt from its configuration.
Result<UniversalMCPClient> UniversalMCPClient::clone() const {
  // Runs the full construction again from copies of this client's identity, so the result has a
  // fresh transport that shares no connection with this one.
  const auto rebuild = [this] {
    return new_(server_name_, *connection_type_, server_id_, database_);
  };
  if (kind() == ConnectionKind::DockerGateway) {
    auto copy = rebuild();
    if (!copy) return fail("Failed to create new UniversalMCPClient during Docker Gateway clone");
    if (shared_process_) {
      // The copy talks through the same gateway: no new process, no handshake.
      copy->shared_process_ = shared_process_;
      // Both levels need the reference: the copy's own is what a later clone() or share() of it
      // passes on, while the transport's lets it use the running gateway.
      if (auto* gateway = copy->transport_as<DockerGatewayMCPConnection>()) gateway->adopt_process(shared_process_);
      return copy;
    }
    debug("🔍 [Clone] Original connection session ID: None");
    // Works on the copy by reference, so when all steps succeed that same copy is returned,
    // connected and initialised. The order is fixed by the protocol: connect, initialize, then the
    // notification.
    const auto set_up = [&]() -> Status {
      debug("🔍 [Clone] Connecting new client...");
      // This goes through the client's connect() and not the transport's, because only the former
      // also stores the gateway process in the copy.
      if (auto st = copy->connect(); !st) return st;
      debug("🔍 [Clone] Initializing new client...");
      if (auto init = copy->transport_->initialize(); !init) return fail(init.error());
      debug("🔍 [Clone] New connection session ID after init: None");
      debug("❌ [Clone] Neither original nor new connection has session ID!");
      if (auto sent = copy->transport_->send_notification(); !sent) {
        // A server may refuse the notification and still be usable: "Method not found" passes,
        // while "connection reset" ends the set-up as failed.
        if (!initialized_notification_refusal_tolerated(sent.error().message())) {
          return fail("Failed to send initialized notification: " + sent.error().message());
        }
      }
      debug("✅ [Clone] Final session ID after clone: None");
      return {};
    };
    // Only success or failure is looked at here; the error text of a failed step does not reach
    // the caller.
    if (set_up()) return copy;
    // A gateway that cannot be brought up gives an unconnected copy, not an error.
    auto plain = rebuild();
    if (!plain) return fail("Failed to clone UniversalMCPClient");
    return plain;
  }
  // Must come before the rebuild below, which would make a transport that knows nothing of the
  // current session. It also covers a transport put in by replace_transport().
  if (const auto* http = transport_as<HttpMCPConnection>()) {
    // A copy on the same session: the same session id, protocol version and
    // id counter (and, in the legacy mode, the same event stream).
    UniversalMCPClient copy(server_name_, std::make_unique<db::MCPConnectionType>(*connection_type_), server_id_,
                            database_, std::shared_ptr<MCPTransport>(http->share_session()));
    return copy;
  }
  auto copy = rebuild();
  if (!copy) return fail("Failed to clone UniversalMCPClient config");
  return copy;
}

// Nothing is built or started, so this cannot fail and returns a plain client. The connection type
// is copied because each handle owns its own; the transport is only counted once more.
UniversalMCPClient UniversalMCPClient::share() const {
  UniversalMCPClient copy(server_name_, std::make_unique<db::MCPConnectionType>(*connection_type_), server_id_,
                          database_, transport_);
  // The constructor does not take the gateway process, so it has to be carried over separately.
  copy.shared_process_ = shared_process_;
  return copy;
}

// Needs a live handle: moving from a client leaves connection_type_ null, and this dereferences
// it.
ConnectionKind UniversalMCPClient::kind() const {
  if (std::holds_alternative<db::MCPConnectionType::STDIO>(connection_type_->value)) return ConnectionKind::Stdio;
  if (std::holds_alternative<db::MCPConnectionType::HTTP>(connection_type_->value)) return ConnectionKind::Http;
  return ConnectionKind::DockerGateway;
}

void UniversalMCPClient::replace_transport(std::unique_ptr<MCPTransport> transport) {
  // Only this handle's pointer changes. If it was the last one on the old transport, that
  // connection ends here. The connection type and the gateway process stay as they were.
  transport_ = std::shared_ptr<MCPTransport>(std::move(transport));
}

// These two are the handshake that a session renewal itself performs, so they go straight to the
// transport with no renewal around them.
Result<nlohmann::json> UniversalMCPClient::initialize() { return transport_->initialize(); }
Status UniversalMCPClient::send_notification() { return transport_->send_notification(); }

// The call may run twice, so it must be repeatable: the callers below pass lambdas that read
// transport_ afresh and consume none of their arguments.
template <typename F>
auto UniversalMCPClient::with_session_renewal(F&& call) -> decltype(call()) {
  auto* http = transport_as<HttpMCPConnection>();
  if (!http) return call();
  // Read before the call goes out. Afterwards another thread may already have started a new
  // session, and its number would be taken for the one this call used. A value of 0 counts as
  // having had no session.
  const std::uint64_t seen = http->session_generation();
  auto result = call();
  // Other failures are returned as they are. After a timeout, for example, the server may have run
  // the tool already, and sending again could run it twice.
  if (result || !session_refused(result.error(), seen > 0)) return result;
  // The server no longer knows the session, so it ran nothing of this
  // call: start a new session and send the call once more.
  if (auto renewed = http->renew_session(seen); !renewed) return std::unexpected(renewed.error());
  // There is no loop: if this second try is refused as well, its error goes to the caller.
  return call();
}

Result<std::vector<Tool>> UniversalMCPClient::list_tools() {
  return with_session_renewal([this] { return transport_->list_tools(); });
}
Result<std::vector<Prompt>> UniversalMCPClient::list_prompts() {
  return with_session_renewal([this] { return transport_->list_prompts(); });
}
Result<std::vector<Resource>> UniversalMCPClient::list_resources() {
  return with_session_renewal([this] { return transport_->list_resources(); });
}
Result<nlohmann::json> UniversalMCPClient::call_tool(std::string_view name, const nlohmann::json& arguments,
                                                     std::optional<std::chrono::milliseconds> limit) {
  // The same limit is passed to each send, so a call repeated after a renewal gets the full limit
  // again and the caller may wait longer than one limit in all.
  return with_session_renewal([&] { return transport_->call_tool_limited(name, arguments, limit); });
}

// The null check makes a moved-from handle report false instead of dereferencing an empty pointer.
bool UniversalMCPClient::is_connected() const { return transport_ && transport_->is_connected(); }

// The type goes through type_form, so HTTP headers show by name only, and the database and gateway
// process appear merely as present or not.
std::string UniversalMCPClient::debug_string() const {
  return fmt::format(
      "UniversalMCPClient {{ server_id: {}, server_name: {}, connection_type: {}, transport: {}, has_database: {}, "
      "has_shared_process: {} }}",
      server_id_ ? fmt::format("Some({})", *server_id_) : "None", quoted(server_name_), type_form(*connection_type_),
      transport_ ? transport_->debug_string() : "None", database_ ? "true" : "false",
      shared_process_ ? "true" : "false");
}

bool initialized_notification_refusal_tolerated(std::string_view error_text) {
  // The search is case-sensitive and one match is enough: "Method not allowed" is tolerated,
  // "method not allowed" is not.
  return error_text.find("notifications/initialized") != std::string_view::npos ||
         error_text.find("Method") != std::string_view::npos || error_text.find("not found") != std::string_view::npos;
}

}  // namespace orv::mcp_client
