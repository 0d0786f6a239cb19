// The Streamable HTTP exchange of HttpMCPConnection, its tool calls and its
// life (connect, the session's DELETE at release).
#include "mcp_client/http_connection.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mcp_client/child_channel.h"
#include "mcp_client/http_event_stream.h"
#include "mcp_client/http_sse.h"
#include "mcp_client/stdio_connection.h"
#include "mcp_client/server_roots.h"
#include "mcp_client/sse_body.h"
#include "net/http_client.h"
#include "records/mcp_catalogue.h"
#include "util/env.h"
#include "util/json.h"
#include "util/jsonrpc.h"

namespace orv::mcp_client {

namespace {

using json = nlohmann::json;

// Only the presence of the variable counts, its value is not looked at, so DEBUG=0 turns the
// output on as well.
bool debug_on() { return env::get("DEBUG").has_value(); }

// The newline is joined on first so that the line goes out in one fwrite. Stream threads and
// callers can log at the same time, and two separate writes could mix their lines.
void debug_line(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The arguments are evaluated only when debugging is on, so a dump() or first_200() inside a call
// costs nothing otherwise. Arguments must therefore have no side effects the code relies on. The
// do/while makes the macro one statement, usable in an unbraced if.
#define ORV_HTTP_DEBUG(...)                                  \
  do {                                                       \
    if (debug_on()) debug_line(fmt::format(__VA_ARGS__));   \
  } while (false)

// A call the server may have run is never sent twice: only these methods
// are retried after the request may have reached the server.
bool retry_safe(std::string_view method) {
  return method == "initialize" || method == "ping" || method == "tools/list" || method == "resources/list" ||
         method == "prompts/list" || method.starts_with("notifications/");
}

// Whole seconds print as seconds, the rest as milliseconds: 30000 ms gives "30s", 1500 ms gives
// "1500ms". The result appears in the timeout error as well as in debug_string().
std::string short_duration(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

// The first 200 bytes, cut back to a UTF-8 boundary, "..." when cut.
std::string first_200(std::string_view s) {
  if (s.size() <= 200) return std::string(s);
  // s[n] is the first byte left out. While it is a continuation byte the cut lies inside a
  // character and moves back. With a three-byte character at bytes 199 to 201, s[200] is a
  // continuation byte and s[199] is not, so 199 bytes are kept.
  std::size_t n = 200;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n)) + "...";
}

// Accepts ASCII 0x20 to 0x7E, plus tab when tab_too is set; a byte of 0x80 or above fails the
// whole value. An empty value passes.
bool printable(std::string_view v, bool tab_too) {
  return std::all_of(v.begin(), v.end(), [&](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x20 && b <= 0x7E) || (tab_too && b == 0x09);
  });
}

// Changes ASCII letters only and does not depend on the locale, so bytes of multi-byte characters
// pass through unchanged. Header names are compared through this because HTTP treats them as
// case-insensitive.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

using HeaderList = HttpHeaderList;

// What one HTTP exchange gave back.
struct Answer {
  // on_body() fills body, event_stream and response while the transfer runs; perform() adds the
  // other fields once it has ended.
  net::HttpFailure failure = net::HttpFailure::None;
  std::string failure_text;  // the client's text of a failure
  long status = 0;  // 0 until a status line arrived
  HeaderList headers;
  std::string body;
  bool too_large = false;
  bool event_stream = false;
  // The JSON-RPC response carrying the request's id, read off an event
  // stream; the rest of the stream is not waited for.
  std::optional<json> response;

  // False also when on_body() stopped the transfer itself after finding the response. A caller
  // that sets a wanted id must check for that case, as send_http_request() does with ended_early.
  bool transferred() const { return failure == net::HttpFailure::None; }
  std::string error_text() const { return failure_text; }
};

// The state the client's callbacks of one exchange write to.
struct Exchange {
  // Serves one exchange only: perform() moves the answer out at the end, and the reader keeps
  // partial events between chunks. Each attempt needs a new one.
  Answer answer;
  bool decided = false;
  SseEventReader reader;
  // Left empty for notifications and for posted answers, where no response is looked for.
  std::optional<std::uint32_t> wanted_id;
  std::function<void(const json&)> on_message;  // every other message of an event stream
};

// Returns the value in lower case, so callers can search it for a plain lower-case type. The first
// Content-Type header decides: if it holds unprintable bytes the result is empty, even when
// another one follows.
std::string content_type_of(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (lower(name) != "content-type") continue;
    return printable(value, false) ? lower(value) : std::string();
  }
  return {};
}

// A chunk of the body (the client holds it to kMaxHttpAnswerBytes); false
// ends the transfer.
bool on_body(Exchange& ex, std::string_view chunk, const net::HttpHead& head) {
  // The kind of body is settled once, on the first chunk, from the status and headers. An answer
  // without a body never gets here, so its event_stream stays false. An error status is never read
  // as a stream, which leaves its body as plain text for the error message.
  if (!ex.decided) {
    ex.decided = true;
    ex.answer.event_stream = head.status >= 200 && head.status < 300 &&
                             content_type_of(head.headers).find("text/event-stream") != std::string::npos;
  }
  // The raw bytes are kept for event streams too: if the stream ends without a matching response,
  // send_http_request() parses the whole body again.
  ex.answer.body.append(chunk);
  if (!ex.answer.event_stream) return true;
  std::vector<SseEvent> events;
  // An event may be split over chunks; the reader holds the unfinished part and hands out only the
  // events this chunk completes.
  ex.reader.feed(chunk, events);
  for (const auto& event : events) {
    auto parsed = util::parse_json(event.data);
    // An event whose data is not a JSON object is skipped and does not end the stream.
    if (!parsed || !parsed->is_object()) continue;
    json message = std::move(*parsed);
    const bool is_response = !message.contains("method") && (message.contains("result") || message.contains("error"));
    // The id is compared at 64 bits. Narrowed to 32 bits first, an id of 4294967301 would become 5
    // and wrongly match request 5.
    if (is_response && ex.wanted_id && message.contains("id") && message["id"].is_number_unsigned() &&
        message["id"].get<std::uint64_t>() == *ex.wanted_id) {
      ex.answer.response = std::move(message);
      return false;  // ends the transfer: the answer is in
    }
    // Runs inside the transfer, so reading does not go on until the handler returns. A response
    // with another id also comes here.
    if (ex.on_message) ex.on_message(message);
  }
  return true;
}

// One request on `client`, whose handle keeps its connections.
Answer perform(net::HttpClient& client, const char* verb, const std::string& url, const std::string* body,
               const HeaderList& headers, std::chrono::milliseconds timeout, Exchange& ex) {
  // Blocks until the transfer ends, which is why the callback can hold ex by reference. The time
  // limit covers the whole exchange, not just the connecting.
  net::HttpRequest request;
  request.method = verb;
  request.url = url;
  request.headers = headers;
  if (body != nullptr) request.body = *body;
  request.on_body = [&ex](std::string_view chunk, const net::HttpHead& head) { return on_body(ex, chunk, head); };
  net::HttpPolicy policy;
  policy.total_timeout = timeout;
  policy.max_body_bytes = kMaxHttpAnswerBytes;
  net::HttpResponse got = client.send(request, policy);
  // Only the client's view is copied in here; what on_body() stored in ex.answer stays as it is.
  ex.answer.failure = got.failure;
  ex.answer.failure_text = std::move(got.message);
  ex.answer.status = got.head.status;
  ex.answer.headers = std::move(got.head.headers);
  ex.answer.too_large = got.failure == net::HttpFailure::TooLarge;
  // Skipped after a stop or a failure: a stopped transfer already has its response, and a broken
  // one may have left half an event in the reader.
  if (ex.answer.event_stream && ex.answer.transferred()) {
    std::vector<SseEvent> events;
    ex.reader.finish(events);  // a last event without its blank line
    for (const auto& event : events) {
      auto parsed = util::parse_json(event.data);
      json message = parsed ? std::move(*parsed) : json();
      if (message.is_object() && ex.wanted_id && !message.contains("method") && message.contains("id") &&
          message["id"].is_number_unsigned() && message["id"].get<std::uint64_t>() == *ex.wanted_id) {
        ex.answer.response = std::move(message);
      }
    }
  }
  // Leaves ex.answer moved from, so callers use the returned value and not ex.
  return std::move(ex.answer);
}

// Failures where the request cannot have reached the server.
bool never_sent(net::HttpFailure failure) { return failure == net::HttpFailure::NotSent; }

// Failures in building the request: another attempt builds the same one.
bool build_failure(net::HttpFailure failure) {
  return failure == net::HttpFailure::BadRequest || failure == net::HttpFailure::Setup;
}

// Only words the debug log; no decision depends on it. A status not listed gives an empty text.
const char* status_reason(long status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

// The headers every message of a session carries: JSON body, what answers
// are read, the agreed version, the session id when one is held, then the
// connection's own (credentials among them).
HeaderList session_headers(const HttpSession& session, const std::optional<std::map<std::string, std::string>>& extra) {
  // Until a version is stored in the session, the fallback written here is sent.
  HeaderList headers = {{"Content-Type", "application/json"},
                        {"Accept", "application/json, text/event-stream"},
                        {"User-Agent", "orv-MCP-Client/0.6.62"},
                        {"MCP-Protocol-Version", session.protocol_version().value_or("2025-11-25")}};
  if (auto sid = session.id()) headers.emplace_back("MCP-Session-Id", *sid);
  // The connection's own headers are appended and do not replace an entry of the same name above.
  if (extra) {
    for (const auto& [name, value] : *extra) headers.emplace_back(name, value);
  }
  return headers;
}

// Where the answer to a server's request goes: a POST to the server's URL
// in the session, with the server's stored roots at hand.
struct ReplyRoute {
  std::string url;
  std::optional<std::map<std::string, std::string>> headers;
  // Not owned: the session must outlive every use of the route, and post_answer() dereferences it
  // without a null check. The other members are copies, so a route can be kept in a callback after
  // the connection that made it is gone.
  const HttpSession* session = nullptr;
  std::chrono::milliseconds timeout{30000};
  std::shared_ptr<db::Database> database;
  std::optional<std::int64_t> server_id;
};

// Builds the reply, posts it once and returns nothing: a failure shows only in the debug log. It
// can run on the thread of a running request or on that of the session's event stream, so it works
// from the route alone and touches no connection.
void post_answer(const ReplyRoute& route, const json& request) {
  // The roots are read when asked, so a change stored since the connection
  // was made is what the server gets.
  const std::string reply =
      mcp_client::answer_server_request(request, stored_roots(route.database.get(), route.server_id)).dump();
  // A handle of its own: the one that brought the request is still reading.
  net::HttpClient client;
  if (!client.usable()) return;
  // No wanted id is set, because what is sent is itself a response and gets none back.
  Exchange ex;
  const Answer answer =
      perform(client, "POST", route.url, &reply, session_headers(*route.session, route.headers), route.timeout, ex);
  if (!answer.transferred() || answer.status < 200 || answer.status > 299) {
    ORV_HTTP_DEBUG("⚠️  [HTTP] Failed to answer the server's request: {}",
                   !answer.transferred() ? answer.error_text() : fmt::format("HTTP {}", answer.status));
  }
}

}  // namespace

std::string_view to_string(HttpTransportMode mode) { return mode == HttpTransportMode::Sse ? "Sse" : "Http"; }

// A hint decides alone: any hint other than "sse" means Http, even if the URL ends in /sse.
// Without a hint only the end of the URL counts.
HttpTransportMode transport_mode_for(const std::optional<std::string>& hint, std::string_view url) {
  if (hint) return *hint == "sse" ? HttpTransportMode::Sse : HttpTransportMode::Http;
  return url.ends_with("/sse") ? HttpTransportMode::Sse : HttpTransportMode::Http;
}

// Logs its decision as it goes. Without a hint it looks for "/sse" anywhere in the URL, so a path
// such as /sse/v1 selects Sse. The hint comparison is exact and case-sensitive.
HttpTransportMode detect_transport_mode(const std::optional<std::string>& hint, std::string_view url) {
  if (hint) {
    ORV_HTTP_DEBUG("🔍 [Transport Detection] Using hint: {}", *hint);
    if (*hint == "sse") {
      ORV_HTTP_DEBUG("🔍 [Transport Detection] Detected SSE transport from hint");
      return HttpTransportMode::Sse;
    }
    ORV_HTTP_DEBUG("🔍 [Transport Detection] Defaulting to HTTP transport for hint: {}", *hint);
    return HttpTransportMode::Http;
  }
  if (url.find("/sse") != std::string_view::npos) {
    ORV_HTTP_DEBUG("🔍 [Transport Detection] Detected SSE transport from URL: {}", url);
    return HttpTransportMode::Sse;
  }
  ORV_HTTP_DEBUG("🔍 [Transport Detection] Defaulting to HTTP transport for URL: {}", url);
  return HttpTransportMode::Http;
}

HttpSession::HttpSession() = default;

// The stream's callbacks hold a raw pointer to this session, so the stream has to end before the
// members they read are destroyed.
HttpSession::~HttpSession() { stop_event_stream(); }

// The new stream is in place before the old one is destroyed, so the two can overlap for a moment.
// A null stream just stops the current one.
void HttpSession::set_event_stream(std::unique_ptr<HttpEventStream> stream) {
  std::unique_ptr<HttpEventStream> old;
  {
    std::lock_guard lock(stream_mutex_);
    old = std::exchange(stream_, std::move(stream));
  }
  // Joined outside the lock: its thread may be posting an answer.
  old.reset();
}

void HttpSession::stop_event_stream() { set_event_stream(nullptr); }

bool HttpSession::event_stream_running() const {
  std::lock_guard lock(stream_mutex_);
  return stream_ && !stream_->ended();
}

// Returns a copy, since connections sharing the session may replace the id as soon as the lock is
// released. Code that needs one consistent id should read it once and keep it.
std::optional<std::string> HttpSession::id() const {
  std::lock_guard lock(mutex_);
  return id_;
}

void HttpSession::set_id(std::optional<std::string> id) {
  std::lock_guard lock(mutex_);
  id_ = std::move(id);
}

// Compares and clears under one lock. Say copies A and B both sent "s1": A is refused and clears
// it, and a new initialize stores "s2". When B is refused for "s1" the ids differ, so this returns
// false and "s2" stays. With no id stored it also returns false.
bool HttpSession::clear_if(const std::string& expected) {
  std::lock_guard lock(mutex_);
  if (id_ != expected) return false;
  id_.reset();
  return true;
}

std::optional<std::string> HttpSession::protocol_version() const {
  std::lock_guard lock(mutex_);
  return protocol_version_;
}

void HttpSession::set_protocol_version(std::optional<std::string> version) {
  std::lock_guard lock(mutex_);
  protocol_version_ = std::move(version);
}

// Belongs to one connection, not to the session: share_session() goes through the constructor, so
// every copy gets a handle of its own.
struct HttpMCPConnection::Client {
  net::HttpClient http;
};

HttpMCPConnection::HttpMCPConnection(std::string base_url, HttpTransportMode mode, HttpConnectionOptions options)
    : HttpMCPConnection(std::move(base_url), mode, std::move(options), std::make_shared<HttpSession>()) {}

HttpMCPConnection::HttpMCPConnection(std::string base_url, HttpTransportMode mode, HttpConnectionOptions options,
                                     std::shared_ptr<HttpSession> session)
    : base_url_(std::move(base_url)),
      transport_mode_(mode),
      server_id_(options.server_id),
      server_name_(std::move(options.server_name)),
      headers_(std::move(options.headers)),
      database_(std::move(options.database)),
      timeout_(options.timeout),
      max_retries_(options.max_retries),
      session_(std::move(session)),
      client_(std::make_unique<Client>()) {
  // Paired with the fetch_sub in the destructor. The count tells the destructor which connection
  // is the last on the session, so every constructor has to pass through here.
  session_->holders.fetch_add(1);
}

Result<std::unique_ptr<HttpMCPConnection>> HttpMCPConnection::new_with_transport_and_name(
    HttpConnectionRecord record) {
  ORV_HTTP_DEBUG("🚀 [new_with_transport_and_name] ENTRY: url={}, hint={}", record.url,
                 record.hint ? fmt::format("Some({})", json(*record.hint).dump()) : std::string("None"));
  // Must come before the record's url is moved into the connection below.
  const HttpTransportMode mode = detect_transport_mode(record.hint, record.url);
  if (mode == HttpTransportMode::Http) {
    ORV_HTTP_DEBUG("🔍 [HTTP Client] Creating HTTP client for HTTP transport");
  } else {
    ORV_HTTP_DEBUG("🔍 [HTTP Client] Creating HTTP/1.1 client for SSE transport (no timeout)");
  }
  HttpConnectionOptions options;
  options.server_id = record.server_id;
  options.server_name = std::move(record.server_name);
  options.headers = std::move(record.headers);
  options.database = std::move(record.database);
  options.timeout = record.timeout;
  options.max_retries = record.max_retries;
  auto connection = std::make_unique<HttpMCPConnection>(std::move(record.url), mode, std::move(options));
  // The handle is created in the constructor, which cannot return an error, so it is checked here.
  // Nothing has been sent to the server at this point; a wrong URL shows up only in connect().
  if (!connection->client_->http.usable()) return fail("Failed to build HTTP client");
  return connection;
}

// The copy uses the same session object, so the session id, protocol version, request counter and
// connected flag are common to both. The last error is not handed over: each connection keeps its
// own.
std::unique_ptr<HttpMCPConnection> HttpMCPConnection::share_session() const {
  HttpConnectionOptions options;
  options.server_id = server_id_;
  options.server_name = server_name_;
  options.headers = headers_;
  options.database = database_;
  options.timeout = timeout_;
  options.max_retries = max_retries_;
  std::unique_ptr<HttpMCPConnection> copy(
      new HttpMCPConnection(base_url_, transport_mode_, std::move(options), session_));
  copy->sse_ = sse_;
  copy->token_service_ = token_service_;
  return copy;
}

HttpMCPConnection::~HttpMCPConnection() {
  // Copies on the same session keep using it: only the last one ends it.
  if (session_->holders.fetch_sub(1) != 1) return;
  // Both kinds of stream are stopped before the DELETE, so none is still reading from a session
  // the server is being asked to drop.
  if (sse_) stop_sse_stream();
  session_->stop_event_stream();
  end_session();
}

// `seen` is the generation the caller knew when its request failed. Say two copies both fail at
// generation 4: the first renews under the lock while the second waits. If the second then finds
// another generation and the session connected, it returns without a second initialize. The lock
// is held through both steps, so no copy gets past it half way.
Status HttpMCPConnection::renew_session(std::uint64_t seen) {
  std::lock_guard lock(session_->renewing);
  if (session_->generation.load() != seen && session_->connected.load()) return {};
  ORV_HTTP_DEBUG("🔄 [HTTP] Session expired, starting a new session");
  auto answer = initialize();
  if (!answer) return fail(answer.error());
  // Sent only after initialize has succeeded; a failure here is the result of the whole renewal.
  return send_notification();
}

// Strings go through a JSON dump, which quotes them and escapes control characters; an absent
// value prints as None. The session's fields are read one after the other, so a change by another
// copy can fall between them.
std::string HttpMCPConnection::debug_string() const {
  const auto text = [](const std::optional<std::string>& s) {
    return s ? fmt::format("Some({})", json(*s).dump()) : std::string("None");
  };
  return fmt::format(
      "HttpMCPConnection {{ base_url: {}, request_id: {}, session_id: {}, protocol_version: {}, server_id: {}, "
      "timeout: {}, max_retries: {}, transport_mode: {}, server_name: {}, has_database: {} }}",
      json(base_url_).dump(), session_->request_id.load(), text(session_->id()), text(session_->protocol_version()),
      server_id_ ? fmt::format("Some({})", *server_id_) : "None", short_duration(timeout_), max_retries_,
      to_string(transport_mode_), text(server_name_), database_ ? "true" : "false");
}

Status HttpMCPConnection::connect() {
  if (!base_url_.starts_with("http://") && !base_url_.starts_with("https://")) {
    return fail("Invalid HTTP URL: " + base_url_);
  }
  ORV_HTTP_DEBUG("🔍 [connect] Transport mode: {}", to_string(transport_mode_));
  // In Http mode there is nothing to open in advance: each message is a POST of its own.
  if (transport_mode_ == HttpTransportMode::Http) return {};
  // A sole holder does not take this shortcut and starts a new stream on every connect(). The
  // ended flag is read under the stream's own mutex.
  if (sse_ && session_->holders.load() > 1) {
    // A copy on a live shared stream keeps it: a new one would end the
    // stream of every other copy.
    std::lock_guard lock(sse_->mutex);
    if (!sse_->ended) return {};
  }
  ORV_HTTP_DEBUG("✅ [connect] Entering SSE transport branch");
  return start_sse_stream();
}

// Follows the server's pages and joins them into one list. An error on a later page fails the
// whole call, and the tools gathered so far are dropped.
Result<std::vector<Tool>> HttpMCPConnection::list_tools() {
  std::vector<Tool> tools;
  std::optional<json> params;
  // The cap ends the loop even if the server always sends another cursor; the tools read up to
  // then are returned as a success.
  for (int page = 0; page < kMaxListPages; ++page) {
    auto result = send_request("tools/list", params);
    if (!result) return std::unexpected(result.error());
    const auto it = result->is_object() ? result->find("tools") : result->end();
    // The object test comes first so that the iterator is looked at only when the find() was made
    // on an object. An empty "tools" array is valid and adds nothing.
    if (!result->is_object() || it == result->end() || !it->is_array()) return fail("No tools in response");
    for (const auto& e : *it) {
      Tool tool;
      // A malformed entry does not fail the list: it is kept under the name "unknown", without the
      // fields that are missing.
      tool.name = e.is_object() && e.contains("name") && e["name"].is_string() ? e["name"].get<std::string>()
                                                                                : std::string("unknown");
      if (e.is_object() && e.contains("description") && e["description"].is_string()) {
        tool.description = e["description"].get<std::string>();
      }
      if (e.is_object() && e.contains("inputSchema")) tool.input_schema = e["inputSchema"];
      tools.push_back(std::move(tool));
    }
    const auto cursor = result->find("nextCursor");
    if (cursor == result->end() || !cursor->is_string()) break;
    // The cursor goes back just as it came. A page with nextCursor "abc" makes the next request
    // carry {"cursor":"abc"}; a missing or non-string cursor ended the loop above.
    params = json{{"cursor", *cursor}};
  }
  return tools;
}

// "tools/call" is not in retry_safe(), so a timeout or a 5xx answer is returned to the caller and
// not tried again.
Result<nlohmann::json> HttpMCPConnection::call_tool(std::string_view name, const nlohmann::json& arguments) {
  json params = json::object();
  params["name"] = name;
  params["arguments"] = arguments;
  return send_request("tools/call", params);
}

// Same message as call_tool(), with a time limit for this call. In Http mode an empty limit falls
// back to the connection's timeout_.
Result<nlohmann::json> HttpMCPConnection::call_tool_limited(std::string_view name, const nlohmann::json& arguments,
                                                            std::optional<std::chrono::milliseconds> limit) {
  json params = json::object();
  params["name"] = name;
  params["arguments"] = arguments;
  return send_request("tools/call", params, limit);
}

// Reads the flag shared by all copies and sends nothing. It can stay true after the server has
// gone, until a request fails in a way note_failure() counts.
bool HttpMCPConnection::is_connected() const { return session_->connected.load(); }

Result<nlohmann::json> HttpMCPConnection::send_request(std::string_view method,
                                                       const std::optional<nlohmann::json>& params,
                                                       std::optional<std::chrono::milliseconds> limit) {
  // Cleared first, so an error found here after the call belongs to this request and not to an
  // earlier one.
  last_error_.reset();
  if (transport_mode_ == HttpTransportMode::Sse) return send_sse_request(method, params, limit);
  return send_http_request(method, params, limit);
}

Result<nlohmann::json> HttpMCPConnection::send_http_request(std::string_view method,
                                                            const std::optional<nlohmann::json>& params,
                                                            std::optional<std::chrono::milliseconds> limit) {
  // The limit holds for one attempt, not for the call: at 10 s and three retries, a retried method
  // can take up to 40 s plus the pauses.
  const std::chrono::milliseconds timeout = limit.value_or(timeout_);
  using Kind = RemoteServerError;
  // Cleared once per request and not per attempt, so what it records lasts through the loop below.
  already_refreshed_ = false;
  const bool notification = method.starts_with("notifications/");
  std::optional<std::uint32_t> id;
  // Taken once, before the loop, so every attempt carries the same id. The counter is the
  // session's, which keeps the ids of its copies apart.
  if (!notification) id = ++session_->request_id;  // wraps from 4294967295 to 0
  const json request_params = params ? *params : json::object();
  const json message = id ? util::jsonrpc::request(*id, method, request_params)
                          : util::jsonrpc::notification(method, request_params);
  const std::string body = message.dump();  // members in name order
  const bool safe = retry_safe(method);

  std::optional<Error> last_error;
  // Each pass either returns or continues with the next attempt. With max_retries_ at 3 there are
  // four attempts, numbered 0 to 3, and may_retry is false on the last. Back-offs after the first
  // three wait 100, 200 and 300 ms.
  for (std::uint32_t attempt = 0; attempt <= max_retries_; ++attempt) {
    const bool may_retry = attempt < max_retries_;
    const auto back_off = [&](Error why) {
      last_error = std::move(why);
      std::this_thread::sleep_for(std::chrono::milliseconds(100) * (attempt + 1));
    };

    // What this attempt sends: another copy may change the session meanwhile.
    const std::optional<std::string> sent_session = session_->id();
    // Built anew for each attempt, since an earlier one may have stored another session id or
    // version. The id comes from sent_session and not from session_headers(), so that the checks
    // further down compare exactly what was sent.
    HeaderList headers = {{"Content-Type", "application/json"},
                          {"Accept", "application/json, text/event-stream"},
                          {"User-Agent", "orv-MCP-Client/0.6.62"},
                          {"MCP-Protocol-Version", session_->protocol_version().value_or("2025-11-25")}};
    ORV_HTTP_DEBUG("🔍 [HTTP] Sending POST to: {}", base_url_);
    if (sent_session) {
      ORV_HTTP_DEBUG("✅ [HTTP] Adding MCP-Session-Id header to request: {}", *sent_session);
      headers.emplace_back("MCP-Session-Id", *sent_session);
    } else {
      ORV_HTTP_DEBUG("⚠️  [HTTP] No session ID available - request may fail if server requires it");
    }
    if (headers_) {
      for (const auto& [name, value] : *headers_) {
        ORV_HTTP_DEBUG("🔍 [HTTP] Adding header: {}", name);
        headers.emplace_back(name, value);
      }
    }
    ORV_HTTP_DEBUG("🔍 [HTTP] Request body: {}", body);

    // New for each attempt, so that half a body or an unfinished event of a failed one cannot mix
    // with the next answer.
    Exchange ex;
    ex.wanted_id = id;
    ex.on_message = [this](const json& m) {
      // A method with an id is a request from the server. It is answered at once, while the stream
      // is open, because the server may need the answer before it can finish ours. A method
      // without an id is a notification and is only logged.
      if (m.contains("method") && m.contains("id")) {
        answer_server_request(m);
      } else if (m.contains("method") && m["method"].is_string()) {
        ORV_HTTP_DEBUG("🔍 [HTTP] Notification: {}", m["method"].get<std::string>());
      }
    };
    Answer answer = perform(client_->http, "POST", base_url_, &body, headers, timeout, ex);

    // Stopped counts as success only when the response is there, since then on_body() ended the
    // transfer on purpose.
    const bool ended_early = answer.failure == net::HttpFailure::Stopped && answer.response;
    // A timeout lands here even if a status line had arrived, because the answer is incomplete.
    if (answer.status == 0 || answer.failure == net::HttpFailure::TimedOut) {
      // The request failed before an answer arrived (or the answer never ended).
      const bool retry = !build_failure(answer.failure) && (never_sent(answer.failure) || safe);
      // A request that was never sent can be repeated whatever its method, tool calls included.
      // One that may have arrived is repeated only if its method is safe, and one that could not
      // be built is not repeated.
      if (retry && may_retry) {
        back_off(Error("Network error: " + answer.error_text()));
        continue;
      }
      if (answer.failure == net::HttpFailure::TimedOut) {
        return std::unexpected(remote_failure(Kind{Kind::Timeout{"Request timed out after " + short_duration(timeout)}}));
      }
      return std::unexpected(remote_failure(Kind{Kind::NetworkError{answer.error_text()}}));
    }

    ORV_HTTP_DEBUG("🔍 [HTTP] Response status: {} {} (is_success: {})", answer.status, status_reason(answer.status),
                   answer.status >= 200 && answer.status < 300);
    if (debug_on()) {
      std::string all;
      for (const auto& [name, value] : answer.headers) {
        // Cookies and authorisation headers carry credentials: only their names show.
        const std::string key = lower(name);
        const bool secret = key == "set-cookie" || key == "cookie" || key == "authorization" ||
                            key == "proxy-authorization";
        all += (all.empty() ? "" : ", ") + name + ": " + (secret ? std::string("...") : value);
      }
      debug_line("🔍 [HTTP] Response headers: {" + all + "}");
    }
    ORV_HTTP_DEBUG("🔍 [HTTP] ===== SESSION ID CAPTURE START =====");
    bool captured = false;
    // The first printable session id wins; an unprintable one is passed over and the search goes
    // on. This runs before the status is examined, so an id on an error answer is stored too.
    for (std::size_t i = 0; i < answer.headers.size(); ++i) {
      const auto& [name, value] = answer.headers[i];
      ORV_HTTP_DEBUG("🔍 [HTTP] Header {}: {} (lowercase: {})", i + 1, name, lower(name));
      if (lower(name) != "mcp-session-id") continue;
      ORV_HTTP_DEBUG("🔍 [HTTP] FOUND mcp-session-id header!");
      if (!printable(value, true)) {
        ORV_HTTP_DEBUG("⚠️  [HTTP] Failed to convert session ID to string");
        continue;
      }
      ORV_HTTP_DEBUG("✅ [HTTP] Received MCP-Session-Id: {} (from header: {})", value, name);
      session_->set_id(value);
      captured = true;
      ORV_HTTP_DEBUG("✅ [HTTP] Session ID set in connection: {}", value);
      break;
    }
    if (!captured) {
      ORV_HTTP_DEBUG("⚠️  [HTTP] No session ID found in {} headers", answer.headers.size());
      if (sent_session) {
        ORV_HTTP_DEBUG("ℹ️  [HTTP] Using existing session ID: {}", *sent_session);
      } else {
        ORV_HTTP_DEBUG("❌ [HTTP] No session ID available for this request");
      }
    }
    ORV_HTTP_DEBUG("🔍 [HTTP] ===== SESSION ID CAPTURE END =====");

    const long status = answer.status;
    if (status == 401) {
      std::optional<std::string> www_authenticate;
      for (const auto& [name, value] : answer.headers) {
        if (lower(name) == "www-authenticate") {
          www_authenticate = value;
          break;
        }
      }
      // Given the server's challenge, if there was one, and the attempt number. On failure its
      // error is returned as it stands.
      if (auto refreshed = handle_unauthorized(www_authenticate, attempt); !refreshed) {
        return std::unexpected(refreshed.error());
      }
      // Tries again at once, without a pause, but the attempt still counts against max_retries_.
      continue;
    }
    // A server that lost its sessions (restarted, say) may refuse a session
    // it no longer knows with a 400 that names the session rather than a
    // 404; either way it ran nothing of this request.
    const bool unknown_session =
        status == 400 && sent_session && answer.transferred() && lower(answer.body).find("session") != std::string::npos;
    // A 404 to a request that carried no session id says nothing about a session and is reported
    // further down as a plain server error.
    if ((status == 404 || unknown_session) && sent_session) {
      ORV_HTTP_DEBUG("⚠️  [HTTP] Session expired ({}), reinitializing", status);
      // The next initialize starts a new session. A refusal of a session
      // another copy has already replaced leaves the new one standing.
      const bool was_current = session_->clear_if(*sent_session);
      Kind expired{Kind::SessionExpired{server_name_.value_or("")}};
      // remote_failure() would mark the shared session as disconnected. That is right only if the
      // refused id was still the current one; otherwise the branch below records the error by hand
      // and leaves the flag alone.
      if (was_current) return std::unexpected(remote_failure(std::move(expired)));
      Error stale = expired.to_error();
      last_error_ = std::move(expired);
      return std::unexpected(std::move(stale));
    }
    // 202 means accepted with no answer to follow. That is a normal end for a notification and an
    // error for a request, which needs a result.
    if (status == 202) {
      ORV_HTTP_DEBUG("✅ [HTTP] Server accepted message (202)");
      if (notification) return json::object();
      return std::unexpected(
          remote_failure(Kind{Kind::InvalidResponse{"server accepted the request without answering it"}}));
    }
    if (status < 200 || status > 299) {
      // The body is quoted only if it arrived whole.
      std::string text = answer.transferred() ? answer.body : std::string("Unknown error");
      // Only 5xx answers are worth another attempt, and only for safe methods; other statuses are
      // returned at once.
      if (status >= 500 && safe && may_retry) {
        back_off(Error(fmt::format("Server error (HTTP {}): {}", status, text)));
        continue;
      }
      return std::unexpected(remote_failure(Kind{Kind::ServerError{static_cast<std::uint16_t>(status), std::move(text)}}));
    }

    const std::string content_type = content_type_of(answer.headers);
    ORV_HTTP_DEBUG("🔍 [HTTP] About to read response body, session_id = {}", session_->id().value_or("None"));
    ORV_HTTP_DEBUG("🔍 [HTTP] Content-Type: {} (SSE: {})", content_type, answer.event_stream);
    // Must come before the next check: an oversized answer also counts as not transferred, and
    // would otherwise be fetched again for a safe method.
    if (answer.too_large) {
      return std::unexpected(remote_failure(Kind{Kind::InvalidResponse{"Response larger than 64 MiB refused"}}));
    }
    if (!answer.transferred() && !ended_early) {
      Error why(fmt::format("Failed to read response body: {}", answer.error_text()));
      // A status line has arrived, so the server has seen the request: only safe methods are
      // repeated.
      if (safe && may_retry) {
        back_off(std::move(why));
        continue;
      }
      return std::unexpected(remote_failure(Kind{Kind::InvalidResponse{why.message()}}));
    }

    json parsed;
    // Set when the response was picked out of the event stream. Otherwise the body is parsed here,
    // as an event stream or as plain JSON.
    if (answer.response) {
      ORV_HTTP_DEBUG("✅ [HTTP] Successfully parsed SSE response, extracted JSON: {}", first_200(answer.response->dump()));
      parsed = std::move(*answer.response);
    } else {
      if (answer.body.empty()) {
        if (notification) return json::object();
        if (may_retry) {
          back_off(Error("Empty response from server"));
          continue;
        }
        return std::unexpected(remote_failure(Kind{Kind::InvalidResponse{"Empty response from server"}}));
      }
      ORV_HTTP_DEBUG("🔍 [HTTP] Response body (first 200 chars): {}", first_200(answer.body));
      // Starts as the whole body, so if the event-stream parse fails the same bytes are still
      // tried as JSON.
      std::string text = answer.body;
      if (answer.event_stream) {
        ORV_HTTP_DEBUG("🔍 [HTTP] Detected SSE response (Content-Type: {}), parsing...", content_type);
        if (auto data = parse_sse_response(answer.body)) {
          ORV_HTTP_DEBUG("✅ [HTTP] Successfully parsed SSE response, extracted JSON: {}", first_200(*data));
          text = std::move(*data);
        } else {
          ORV_HTTP_DEBUG("⚠️  [HTTP] SSE parsing failed: {}, trying JSON fallback", data.error().message());
        }
      } else {
        ORV_HTTP_DEBUG("🔍 [HTTP] Treating as JSON (Content-Type: {})", content_type);
      }
      if (auto read = util::parse_json(text)) {
        parsed = std::move(*read);
      } else {
        std::string why = fmt::format("Failed to parse response: {} (body: {})", read.error().message(), text);
        if (safe && may_retry) {
          back_off(Error(why));
          continue;
        }
        return std::unexpected(remote_failure(Kind{Kind::InvalidResponse{std::move(why)}}));
      }
    }

    // Checked before "result", so a message holding both counts as an error.
    if (parsed.is_object() && parsed.contains("error")) {
      const json& e = parsed["error"];
      // Stays -1 when the code is missing, not an integer or too large for int64. The parser
      // stores non-negative integers as unsigned, hence the two branches. Code -32601 with message
      // "Method not found" gives "MCP Error -32601: Method not found".
      std::int64_t code = -1;
      if (e.is_object() && e.contains("code") && e["code"].is_number_integer()) {
        if (e["code"].is_number_unsigned()) {
          const auto u = e["code"].get<std::uint64_t>();
          if (u <= static_cast<std::uint64_t>(INT64_MAX)) code = static_cast<std::int64_t>(u);
        } else {
          code = e["code"].get<std::int64_t>();
        }
      }
      std::string text = e.is_object() && e.contains("message") && e["message"].is_string()
                             ? e["message"].get<std::string>()
                             : std::string("Unknown error");
      return std::unexpected(remote_failure(Kind{Kind::InvalidResponse{fmt::format("MCP Error {}: {}", code, text)}}));
    }
    if (parsed.is_object() && parsed.contains("result")) return parsed["result"];
    return std::unexpected(remote_failure(Kind{Kind::InvalidResponse{"No result in response"}}));
  }
  // Reached only when the last attempt got a 401 that handle_unauthorized() accepted: every other
  // retry needs may_retry, which is false by then. last_error, if set, comes from an earlier
  // attempt.
  if (last_error) return std::unexpected(*last_error);
  return fail(fmt::format("Request failed after {} retries", static_cast<std::uint64_t>(max_retries_) + 1));
}

// Turns a typed failure into the Error to return, after updating the connected flag and keeping
// the typed form in last_error_. The move comes last because the two steps before it still read
// the value.
Error HttpMCPConnection::remote_failure(RemoteServerError error) {
  Error e = error.to_error();
  note_failure(error);
  last_error_ = std::move(error);
  return e;
}

// A lost session or network clears the flag for every copy on the session. Timeouts, server errors
// and bad responses leave it set, since they do not show that the session is gone.
void HttpMCPConnection::note_failure(const RemoteServerError& error) {
  if (std::holds_alternative<RemoteServerError::SessionExpired>(error.value) ||
      std::holds_alternative<RemoteServerError::NetworkError>(error.value)) {
    session_->connected.store(false);
  }
}

// Called from within a transfer of this connection, which holds session_ meanwhile, so the raw
// pointer in the route stays valid for the call.
void HttpMCPConnection::answer_server_request(const nlohmann::json& request) {
  post_answer(ReplyRoute{base_url_, headers_, session_.get(), timeout_, database_, server_id_}, request);
}

void HttpMCPConnection::open_event_stream() {
  if (transport_mode_ != HttpTransportMode::Http) return;
  // The stream belongs to the session, which outlives this connection (its
  // copies share it) and stops the stream before it goes: the raw pointer
  // stays valid for the stream's life.
  const HttpSession* session = session_.get();
  HttpEventStreamInputs inputs;
  inputs.url = base_url_;
  // A callable and not a fixed list, so that headers built later carry the id and version the
  // session has by then; the connection's own headers are copied now. Capturing a shared_ptr to
  // the session would form a cycle, session to stream to session, and neither would ever be freed.
  inputs.headers = [session, extra = headers_] {
    HeaderList headers = session_headers(*session, extra);
    // A GET has no body: only the session's own headers are kept.
    std::erase_if(headers, [](const auto& h) { return h.first == "Content-Type" || h.first == "Accept"; });
    return headers;
  };
  inputs.on_request = [route = ReplyRoute{base_url_, headers_, session, timeout_, database_, server_id_}](
                          const json& request) { post_answer(route, request); };
  auto stream = std::make_unique<HttpEventStream>(std::move(inputs));
  // The server drops a request of its own while no stream is open, so the
  // first call waits (briefly) for the GET to be answered.
  (void)stream->wait_settled(std::chrono::milliseconds(2000));
  // Installed even if the wait ran out, so a slow server still gets its stream. Any stream the
  // session had before is stopped here.
  session_->set_event_stream(std::move(stream));
}

// Asks the server to drop the session and ignores the outcome, since the last connection is going
// away and has nobody to tell. Without a session id or a usable handle there is nothing to send.
void HttpMCPConnection::end_session() {
  const auto sid = session_->id();
  if (transport_mode_ != HttpTransportMode::Http || !sid || !client_ || !client_->http.usable()) return;
  // session_headers() is not used because a DELETE has no body and so needs no Content-Type.
  HeaderList headers = {{"User-Agent", "orv-MCP-Client/0.6.62"},
                        {"MCP-Protocol-Version", session_->protocol_version().value_or("2025-11-25")},
                        {"MCP-Session-Id", *sid}};
  if (headers_) {
    for (const auto& [name, value] : *headers_) headers.emplace_back(name, value);
  }
  // The wait is cut to at most 5 s so that a dead server cannot hold up the destructor for long: a
  // timeout of 30 s becomes 5 s, one of 2 s stays.
  Exchange ex;
  (void)perform(client_->http, "DELETE", base_url_, nullptr, headers,
                std::min(timeout_, std::chrono::milliseconds(5000)), ex);
  // Clears the id whatever the server answered, but only if it is still the one just sent.
  session_->clear_if(*sid);
}

}  // namespace orv::mcp_client
