// The transport to a remote MCP server reached by URL. Two modes: Streamable
// HTTP (every JSON-RPC message is a POST to the server's URL; the answer is
// JSON or an event stream) and the legacy HTTP-with-SSE mode (a GET event
// stream announces the endpoint messages are posted to; answers arrive on
// the stream).
//
// Every operation runs libcurl on the calling thread and blocks it until the
// exchange is done. The connection is used by one caller at a time (the
// client handle that owns it) and is not synchronised, except for the state
// it shares with its legacy event-stream thread and its session record
// (HttpSession), which copies made with share_session use from other
// threads at once: each copy has its own HTTP client.
//
// Failures of the server travel as an orv::Error whose code names the
// RemoteServerError kind (remote_error_kind); the typed value with its
// payload (AuthenticationRequired's OAuth facts and WWW-Authenticate header,
// SessionExpired's server name) is kept in last_error() until the next
// exchange begins.
//
// The methods are defined across several files: http_connection.cpp (the
// exchange, tools, the connection's life), http_handshake.cpp (initialize,
// the negotiation, the saved version), http_catalogue.cpp (prompts and
// resources), http_sse.cpp (the legacy mode) and http_auth.cpp (the 401
// branch).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp_client/token_refresh.h"
#include "mcp_client/transport.h"

namespace orv::db {
class Database;
struct ServerCredential;
}  // namespace orv::db

namespace orv::mcp_client {

enum class HttpTransportMode { Http = 0, Sse = 1 };

// "Http" or "Sse".
std::string_view to_string(HttpTransportMode mode);

// The mode of a registered server: a hint of exactly "sse" gives Sse, any
// other hint Http; without a hint a URL ending in "/sse" gives Sse.
HttpTransportMode transport_mode_for(const std::optional<std::string>& hint, std::string_view url);

// The mode a client is built with: a hint of exactly "sse" gives Sse, any
// other hint Http (the hint wins over the URL); without a hint a URL with
// "/sse" anywhere in it gives Sse, any other Http.
HttpTransportMode detect_transport_mode(const std::optional<std::string>& hint, std::string_view url);

// The answers this transport reads are refused above this size.
inline constexpr std::size_t kMaxHttpAnswerBytes = 64u * 1024u * 1024u;

struct HttpConnectionOptions {
  std::optional<std::int64_t> server_id;
  std::optional<std::string> server_name;
  // Extra request headers (credentials among them), sent with every request
  // and on the event stream.
  std::optional<std::map<std::string, std::string>> headers;
  std::shared_ptr<db::Database> database;
  std::chrono::milliseconds timeout{30000};
  std::uint32_t max_retries = 3;
};

class HttpEventStream;

// What every copy of one connection shares: the session the server gave,
// the protocol version agreed on, the request id counter (so ids never
// repeat within a session), whether the session holds, and the server's
// event stream. Thread-safe.
struct HttpSession {
  HttpSession();
  // Stops the event stream first.
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  std::optional<std::string> id() const;
  void set_id(std::optional<std::string> id);
  // Clears the id only when it is still `expected` (a newer session stays);
  // true when it did.
  bool clear_if(const std::string& expected);
  std::optional<std::string> protocol_version() const;
  void set_protocol_version(std::optional<std::string> version);

  // The last id used; the next request takes one more (wrapping).
  std::atomic<std::uint32_t> request_id{0};
  // A handshake succeeded and no SessionExpired or network failure followed.
  std::atomic<bool> connected{false};
  // Counts successful handshakes, so that of several copies that saw the
  // same session expire only the first starts a new one.
  std::atomic<std::uint64_t> generation{0};
  // Held while a new session is being started.
  std::mutex renewing;
  // The connections using this record; the last one to go ends the session.
  std::atomic<int> holders{0};

  // The server's event stream (Streamable HTTP): replaced when a new session
  // is initialised, stopped by the last connection or with the record.
  void set_event_stream(std::unique_ptr<HttpEventStream> stream);
  void stop_event_stream();
  // Whether a stream was opened and still runs.
  bool event_stream_running() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> id_;
  std::optional<std::string> protocol_version_;
  mutable std::mutex stream_mutex_;
  std::unique_ptr<HttpEventStream> stream_;
};

// How new_with_transport_and_name builds a connection.
struct HttpConnectionRecord {
  std::optional<std::int64_t> server_id;
  std::string url;
  // "sse" chooses the legacy mode; any other hint Streamable HTTP.
  std::optional<std::string> hint;
  std::string server_name;
  std::chrono::milliseconds timeout{30000};
  std::optional<std::map<std::string, std::string>> headers;
  std::shared_ptr<db::Database> database;
  std::uint32_t max_retries = 3;
};

// The request headers made of a server's credential rows, in row order:
// "oauth_refresh_token" rows skipped; the name is the row's header_name,
// else "X-API-Key" for "api_key" and "Authorization" for any other type,
// and only the first "Authorization" is kept; for source "env" the value
// is the environment variable named by env_var_name, sent as it is (unset
// or empty skips the row); else credential_value (absent or blank skips
// the row, with a line on standard error) with every "{token}", then every
// "{key}", of a header_format replaced by it, or without a format "Bearer "
// before it for "oauth_token", "bearer_token" and "oauth_access_token".
// Defined in http_credentials.cpp.
std::map<std::string, std::string> credential_headers(const std::vector<db::ServerCredential>& rows);

// The legacy mode's state shared with its event-stream thread (pending
// requests, the announced endpoint, the stream's error, the ready
// notifier). Defined in http_sse.h.
struct SseState;

class HttpMCPConnection : public MCPTransport {
 public:
  HttpMCPConnection(std::string base_url, HttpTransportMode mode, HttpConnectionOptions options = {});
  // The connection of a client: the mode from the hint or the URL
  // (detect_transport_mode), nothing sent yet. Fails when the HTTP client
  // cannot be built.
  static Result<std::unique_ptr<HttpMCPConnection>> new_with_transport_and_name(HttpConnectionRecord record);
  // The connection of a registered server with its stored credentials as
  // request headers (credential_headers), the configured headers merged
  // over them; then new_with_transport_and_name with 30 s and 3 retries
  // (no headers at all when the map is empty). The .env file beside the
  // core database is loaded first, keeping variables already set, so an
  // "env" credential sees it. Defined in http_credentials.cpp.
  static Result<std::unique_ptr<HttpMCPConnection>> new_with_credentials(
      std::string url, std::optional<std::int64_t> server_id, std::string server_name,
      std::shared_ptr<db::Database> database, std::optional<std::map<std::string, std::string>> headers,
      std::optional<std::string> hint);
  // A second connection on this one's session (id, protocol version, id
  // counter; in the legacy mode the same event stream), with its own HTTP
  // client: usable at once, from another thread than this one.
  std::unique_ptr<HttpMCPConnection> share_session() const;
  // The last connection of a session that holds a session id sends one
  // DELETE for it; the legacy event stream is stopped and its thread joined.
  ~HttpMCPConnection() override;
  HttpMCPConnection(const HttpMCPConnection&) = delete;
  HttpMCPConnection& operator=(const HttpMCPConnection&) = delete;

  std::string debug_string() const override;
  // Checks the URL ("Invalid HTTP URL: {url}"); in the legacy mode starts the
  // event stream and waits for its endpoint.
  Status connect() override;
  // The handshake with protocol-version negotiation; the accepted answer.
  Result<nlohmann::json> initialize() override;  // http_handshake.cpp
  // notifications/initialized; then, in the Streamable HTTP mode, opens the
  // server's event stream for the session.
  Status send_notification() override;  // http_handshake.cpp
  // Follows "nextCursor" to the end, at most 100 pages; "No tools in
  // response" when an answer has no "tools" array.
  Result<std::vector<Tool>> list_tools() override;
  Result<std::vector<Prompt>> list_prompts() override;      // http_catalogue.cpp
  Result<std::vector<Resource>> list_resources() override;  // http_catalogue.cpp
  // The tools/call "result" unchanged ("isError": true is a success here).
  Result<nlohmann::json> call_tool(std::string_view name, const nlohmann::json& arguments) override;
  // The same with `limit` in place of the connection's time-out.
  Result<nlohmann::json> call_tool_limited(std::string_view name, const nlohmann::json& arguments,
                                           std::optional<std::chrono::milliseconds> limit) override;
  // Whether the handshake succeeded and no SessionExpired or network
  // failure has followed.
  bool is_connected() const override;

  // One JSON-RPC message in the connection's mode; a method starting with
  // "notifications/" is sent without an id. Gives the answer's "result".
  // `limit` replaces the connection's time-out for this message.
  Result<nlohmann::json> send_request(std::string_view method, const std::optional<nlohmann::json>& params,
                                      std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // The Streamable HTTP exchange: POST, session capture, retries, the 401
  // branch, JSON or event-stream answers.
  Result<nlohmann::json> send_http_request(std::string_view method, const std::optional<nlohmann::json>& params,
                                           std::optional<std::chrono::milliseconds> limit = std::nullopt);

  // Starts a new session after the one of handshake number `seen` expired:
  // initialize and the initialized notification, the new session id seen by
  // every copy. Nothing when another copy already started one since.
  Status renew_session(std::uint64_t seen);
  std::uint64_t session_generation() const { return session_->generation.load(); }
  const std::shared_ptr<HttpSession>& session() const { return session_; }

  // The typed failure of the last exchange; none when it succeeded or failed
  // with a plain error.
  const std::optional<RemoteServerError>& last_error() const { return last_error_; }

  // Keeps answer."result"."protocolVersion" (a string) and saves it to the
  // server's row when a database and server id are held; a failed save is
  // only a DEBUG line.
  void record_protocol_version(const nlohmann::json& answer);  // http_handshake.cpp

  const std::string& base_url() const { return base_url_; }
  HttpTransportMode transport_mode() const { return transport_mode_; }
  std::optional<std::string> session_id() const { return session_->id(); }
  std::optional<std::string> protocol_version() const { return session_->protocol_version(); }
  std::uint32_t request_id() const { return session_->request_id.load(); }
  const std::optional<std::int64_t>& server_id() const { return server_id_; }
  const std::optional<std::string>& server_name() const { return server_name_; }

  // Set by the creator or the tests: the session and the version to send,
  // the id counter's position.
  void set_session_id(std::optional<std::string> id) { session_->set_id(std::move(id)); }
  void set_protocol_version(std::optional<std::string> version) { session_->set_protocol_version(std::move(version)); }
  void set_request_id(std::uint32_t id) { session_->request_id.store(id); }

 private:
  HttpMCPConnection(std::string base_url, HttpTransportMode mode, HttpConnectionOptions options,
                    std::shared_ptr<HttpSession> session);
  // Records `error` in last_error_ and returns it as an orv::Error.
  Error remote_failure(RemoteServerError error);
  // Marks the connection down after a SessionExpired or network failure.
  void note_failure(const RemoteServerError& error);
  // Answers one request the server sent on an event-stream answer by
  // POSTing the reply back (roots/list with the server's stored roots,
  // ping {}, -32601 otherwise).
  void answer_server_request(const nlohmann::json& request);
  // Opens the server's event stream of the current session (replacing the
  // one of an earlier session), answering its requests as above.
  void open_event_stream();
  // One DELETE for the held session, errors ignored.
  void end_session();

  // --- Handshake (http_handshake.cpp) ---
  // Offers the saved version first (the column default counts as saved),
  // then the others newest first; only a JSON-RPC error or an HTTP 400 moves
  // on to the next version.
  Result<nlohmann::json> negotiate_protocol();

  // --- 401 (http_auth.cpp) ---
  // Called from the retry loop of send_http_request on a 401 at `attempt`.
  // Ok: the token was refreshed (headers_ replaced) and the loop goes on to
  // the next attempt. An error: the call ends with it (AuthenticationRequired
  // recorded through remote_failure(), with what discovery found and the header).
  Status handle_unauthorized(const std::optional<std::string>& www_authenticate, std::uint32_t attempt);

  // --- Legacy SSE mode (http_sse.cpp) ---
  // Starts the event-stream thread and waits until the endpoint is
  // announced, the stream records an error, or the wait times out.
  Status start_sse_stream();
  // A request or notification over the announced endpoint; requests wait up
  // to timeout_ for their answer on the stream.
  Result<nlohmann::json> send_sse_request(std::string_view method, const std::optional<nlohmann::json>& params,
                                          std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // Ends the event-stream thread and joins it; nothing when none runs.
  void stop_sse_stream();
  // The event-stream thread's body: reads the GET stream, announces the
  // endpoint through sse_ready, routes answers to pending requests.
  static void sse_event_task(std::shared_ptr<SseState> state);

  std::string base_url_;
  HttpTransportMode transport_mode_;
  std::optional<std::int64_t> server_id_;
  std::optional<std::string> server_name_;
  std::optional<std::map<std::string, std::string>> headers_;
  std::shared_ptr<db::Database> database_;
  std::chrono::milliseconds timeout_;
  std::uint32_t max_retries_;
  // The session, its id counter and its connected flag (set by a successful
  // initialize in http_handshake.cpp, cleared by note_failure), shared with
  // the copies made by share_session.
  std::shared_ptr<HttpSession> session_;
  std::optional<RemoteServerError> last_error_;
  // Whether the 401 branch has refreshed the token during the current call;
  // cleared as each send_http_request begins.
  bool already_refreshed_ = false;
  // The easy handle every Streamable HTTP request reuses (connection reuse).
  struct Client;
  std::unique_ptr<Client> client_;
  // Legacy mode only; created by start_sse_stream.
  std::shared_ptr<SseState> sse_;

  // --- Declarations added by other files (mark each block with its file) ---

  // --- http_auth.cpp (x4): token refresh on a 401 ---
 public:
  // The refresh and store after a 401; none set means oauth_token_service().
  void set_token_service(std::shared_ptr<OAuthTokenService> service) { token_service_ = std::move(service); }
  const std::optional<std::map<std::string, std::string>>& headers() const { return headers_; }

 private:
  // The refreshed access token, or why there is none (no stored refresh
  // token or configuration: nothing; a failed grant or store: its error).
  std::optional<Result<std::string>> refresh_token_once();
  // already_refreshed_ (declared above): set when a refresh succeeded during
  // the current send_http_request call; that call refreshes no more.
  std::shared_ptr<OAuthTokenService> token_service_;
};

}  // namespace orv::mcp_client
