// The handle through which the system talks to one outside MCP server: the
// server's identity (name, row id when known), how it is reached, and the
// transport that reaches it (a child over stdio, a remote server over HTTP,
// or the shared Docker MCP gateway).
//
// The transport is held by counted reference so that one connection can
// serve several handles: share() gives a second handle on the very same
// transport (the pool hands one stdio child to every caller this way), and
// clone() builds a new handle of the same configuration (for HTTP it draws
// on the same session: session id, negotiated protocol version and request
// id counter; for the gateway it holds the same gateway process).
//
// Thread safety: after connect() and the handshake, call_tool, the listings
// and is_connected may be called on handles sharing one transport from
// several threads at once. connect(), initialize(), send_notification() and
// replace_transport() are for the one thread that sets a connection up.
//
// An HTTP call that fails because the server no longer knows the session
// starts a new session (initialize and the initialized notification, the
// new session visible to every handle of that session) and is sent once
// more; callers see only the outcome of that second try.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp_client/transport.h"
#include "util/error.h"

namespace orv::db {
class Database;
struct MCPConnectionType;
}  // namespace orv::db

namespace orv::mcp_client {

// The variant of a client's connection type, for callers that branch on it
// without reading the whole value.
enum class ConnectionKind { Stdio, Http, DockerGateway };

class UniversalMCPClient {
 public:
  // Builds the transport for `connection_type` (kept unchanged in the
  // client); nothing is started. STDIO gets the server's roots when both a
  // database and an id are given. HTTP with a database gets the server's
  // stored credentials as request headers, its id looked up by name when
  // none is given (the client's own server_id stays as passed). Fails only
  // when the HTTP client cannot be built.
  static Result<UniversalMCPClient> new_(std::string server_name, db::MCPConnectionType connection_type,
                                         std::optional<std::int64_t> server_id,
                                         std::shared_ptr<db::Database> database);

  UniversalMCPClient(UniversalMCPClient&&) noexcept;
  UniversalMCPClient& operator=(UniversalMCPClient&&) noexcept;
  ~UniversalMCPClient();
  UniversalMCPClient(const UniversalMCPClient&) = delete;
  UniversalMCPClient& operator=(const UniversalMCPClient&) = delete;

  // The transport's connect, its result unchanged. A gateway client then
  // takes the transport's gateway process (kept when the transport reports
  // none), even when connect failed.
  Status connect();

  // A new client of the same server, name, type, id and database.
  // - Gateway: holds the source's gateway process when it has one (no
  //   connect, no handshake); otherwise is connected and initialised here,
  //   and comes back unconnected when that fails.
  // - HTTP: a new transport on the source's session (session id, protocol
  //   version, request ids drawn from the same counter; in the legacy SSE
  //   mode the same event stream), usable without a handshake.
  // - STDIO: unconnected, sharing nothing with the source.
  // Errors: "Failed to clone UniversalMCPClient config" (STDIO, HTTP),
  // "Failed to create new UniversalMCPClient during Docker Gateway clone",
  // "Failed to clone UniversalMCPClient".
  Result<UniversalMCPClient> clone() const;

  // A second handle on the same transport and gateway process: no new
  // child, no new session. Dropping either handle leaves the other working;
  // the connection ends with its last handle.
  UniversalMCPClient share() const;

  // --- Identity ---
  // The id as the caller passed it (an id looked up by name for the
  // credentials is the transport's only).
  const std::optional<std::int64_t>& server_id() const { return server_id_; }
  const std::string& server_name() const { return server_name_; }
  const db::MCPConnectionType& connection_type() const { return *connection_type_; }
  ConnectionKind kind() const;
  const std::shared_ptr<db::Database>& database() const { return database_; }

  // --- The transport ---
  MCPTransport& transport() { return *transport_; }
  const MCPTransport& transport() const { return *transport_; }
  // The transport as its concrete class, or null when it is another one.
  template <typename T>
  T* transport_as() {
    return dynamic_cast<T*>(transport_.get());
  }
  template <typename T>
  const T* transport_as() const {
    return dynamic_cast<const T*>(transport_.get());
  }
  // Whether two handles talk through the same transport object.
  bool shares_transport_with(const UniversalMCPClient& other) const { return transport_ == other.transport_; }
  // Puts a new transport in place of the current one (the OAuth hand-over
  // gives an HTTP client one that carries new credentials). Other handles
  // sharing the old transport keep it.
  void replace_transport(std::unique_ptr<MCPTransport> transport);

  // The gateway process this client holds; none for other clients and for
  // a gateway client before connect.
  const std::shared_ptr<SharedGatewayProcess>& shared_process() const { return shared_process_; }
  void set_shared_process(std::shared_ptr<SharedGatewayProcess> process) { shared_process_ = std::move(process); }

  // --- Operations, through the transport ---
  Result<nlohmann::json> initialize();
  Status send_notification();
  Result<std::vector<Tool>> list_tools();
  Result<std::vector<Prompt>> list_prompts();
  Result<std::vector<Resource>> list_resources();
  // One tools/call; `limit` bounds this request alone (unset: the
  // transport's own limit).
  Result<nlohmann::json> call_tool(std::string_view name, const nlohmann::json& arguments,
                                   std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // The child runs / the session holds / the gateway runs; never talks to
  // the server.
  bool is_connected() const;

  // The client's fields, the transport in its own debug form.
  std::string debug_string() const;

 private:
  UniversalMCPClient(std::string server_name, std::unique_ptr<db::MCPConnectionType> connection_type,
                     std::optional<std::int64_t> server_id, std::shared_ptr<db::Database> database,
                     std::shared_ptr<MCPTransport> transport);

  // Runs `call`; when an HTTP session expired under it, starts a new
  // session and runs it once more.
  template <typename F>
  auto with_session_renewal(F&& call) -> decltype(call());

  std::optional<std::int64_t> server_id_;
  std::string server_name_;
  // Held through a pointer so that this header needs no JSON library.
  std::unique_ptr<db::MCPConnectionType> connection_type_;
  std::shared_ptr<MCPTransport> transport_;
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<SharedGatewayProcess> shared_process_;
};

// The tolerated refusals of the initialized notification: a failure text
// containing "notifications/initialized", "Method" or "not found".
bool initialized_notification_refusal_tolerated(std::string_view error_text);

}  // namespace orv::mcp_client
