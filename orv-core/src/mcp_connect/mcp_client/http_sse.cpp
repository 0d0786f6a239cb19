// The legacy HTTP-with-SSE mode: the event-stream thread, the endpoint
// completion and its origin check, and the request path; see http_sse.h.
#include "mcp_client/http_sse.h"

#include <cstdio>

#include "mcp_client/debug_log.h"
#include "mcp_client/http_connection.h"
#include "mcp_client/resource_metadata.h"
#include "mcp_client/server_roots.h"

#include <fmt/format.h>

#include "mcp_client/child_channel.h"
#include "net/http_client.h"
#include "net/curl_url.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/jsonrpc.h"
#include "util/text.h"

namespace orv::mcp_client {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// An event block or a 401 body above this is refused, as any answer is.
constexpr std::size_t kMaxStreamBytes = std::size_t{64} << 20;

// White space as the stream's fields are trimmed: ASCII blanks and controls.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim_start(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view without_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

// At most `n` bytes of `s`, cut back to a character boundary.
std::string_view prefix_chars(std::string_view s, std::size_t n) {
  // A string longer than `n` has a byte at s[n], so the loop below may read it. For the bytes 61
  // C3 A9 and n = 2, s[2] is the continuation byte A9, so n drops to 1 and only "a" is kept.
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// The parts of a URL that make its origin.
struct UrlParts {
  std::string scheme, host;
  std::optional<std::string> port;  // as stated, when not the scheme's default
  std::string effective_port;       // stated or default
};

// Scheme and host are lower-cased here so that callers can compare them with plain ==. A URL that
// does not parse gives nullopt, while a part that is absent becomes an empty string.
std::optional<UrlParts> parse_url(std::string_view url) {
  auto parsed = net::parse_curl_url(url);
  if (!parsed) return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags) { return net::url_part(parsed->get(), which, flags); };
  UrlParts p;
  p.scheme = util::to_lower(part(CURLUPART_SCHEME, 0).value_or(""));
  p.host = util::to_lower(part(CURLUPART_HOST, 0).value_or(""));
  p.effective_port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  auto stated = part(CURLUPART_PORT, 0);
  const char* default_port = p.scheme == "https" ? "443" : p.scheme == "http" ? "80" : "";
  if (stated && *stated != default_port) p.port = stated;
  return p;
}

// A header value that may be kept: tab and printable ASCII only.
bool header_text(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

// One POST of `body` to `url`; only whether it was sent and answered
// counts, not what the answer says.
Status post_message(const std::string& url, const std::string& body, const net::HttpHeaders& headers,
                    std::chrono::milliseconds limit) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = headers;
  request.body = body;
  // Returning true lets the transfer run to its end while the bytes are dropped; over this
  // transport the real answer to a request arrives on the event stream.
  request.on_body = [](std::string_view, const net::HttpHead&) { return true; };
  net::HttpPolicy policy;
  policy.total_timeout = limit;
  policy.proxy = net::HttpPolicy::Proxy::None;
  policy.http1_only = true;
  const net::HttpResponse got = net::http_send(request, policy);
  // A Setup failure is described by `message`, the other failures by `reason`, so the two cases
  // are kept apart to give a useful text.
  if (got.failure == net::HttpFailure::Setup) return fail(got.message);
  if (!got.ok()) return fail(got.reason);
  return {};
}

net::HttpHeaders extra_headers(const std::optional<std::map<std::string, std::string>>& headers) {
  net::HttpHeaders out;
  if (headers)
    for (const auto& [name, value] : *headers) out.emplace_back(name, value);
  return out;
}

// The state of one GET of the stream, seen by the client's callbacks.
struct StreamTransfer {
  // Only references and a raw pointer are stored, so the inputs, the state and the last id must
  // outlive the transfer. stream_once keeps this object on its stack for the one http_send call.
  StreamTransfer(const SseStreamInputs& in, SseState* state, std::optional<std::string>& last_id)
      : inputs(in), shared(state), last_event_id(last_id) {}
  const SseStreamInputs& inputs;
  SseState* shared;
  // Refers to the variable in run_sse_stream, so an id seen on this connection is still known when
  // the next one is opened.
  std::optional<std::string>& last_event_id;
  // Remains 0 until take_head runs; until then ok_status() is false.
  long status = 0;
  bool headers_done = false;
  std::optional<std::string> www_authenticate;
  std::string error_body;
  bool body_read_error = false;
  SseStreamReader reader;
  // Set when an event ends the task (an endpoint on another origin).
  bool end_task = false;
  // Set when take_body itself ends the transfer over the size limit, so that stream_once can log
  // that cause.
  std::optional<std::string> read_error;

  bool ok_status() const { return status >= 200 && status <= 299; }

  // A request of the server (roots/list, ping, ...) is answered at the
  // endpoint, as over stdio: roots/list with the server's stored roots.
  void answer_server_request_of(const json& request) {
    std::string url;
    {
      // The lock covers only the copying of the endpoint. The POST below can take up to 30
      // seconds, and holding the mutex that long would block senders and a stop request.
      std::lock_guard lock(shared->mutex);
      url = shared->sse_message_endpoint.value_or(fallback_message_endpoint(inputs.base_url));
    }
    net::HttpHeaders headers{{"Accept", "application/json, text/event-stream"},
                             {"Content-Type", "application/json"}};
    for (auto& h : extra_headers(inputs.headers)) headers.push_back(std::move(h));
    const std::vector<ChildRoot> roots = inputs.roots ? inputs.roots() : std::vector<ChildRoot>{};
    auto sent = post_message(url, answer_server_request(request, roots).dump(), headers, std::chrono::seconds(30));
    if (!sent) debug_line(fmt::format("⚠️  Failed to answer the server's request: {}", sent.error().message()));
  }

  // Sorts one event block: an endpoint announcement first, then a request or notification of the
  // server, and last an answer to one of our own requests, which is handed to the waiting
  // sse_send_message through its slot.
  void dispatch(const std::string& block) {
    debug_line(fmt::format("🔍 [SSE Raw] message: {}", block));
    SseStreamEvent event = parse_sse_block(block);
    // The id is noted before the check for data, so an event that carries only an id still moves
    // the resume point.
    if (event.id) last_event_id = event.id;
    if (!event.data) return;
    const std::string& data = *event.data;
    debug_line(fmt::format("🔍 [SSE Parse] data_str: '{}', event_type: {}", data, event.event.value_or("None")));
    if (is_endpoint_event(event)) {
      std::string endpoint = complete_sse_endpoint(data, inputs.base_url);
      std::lock_guard lock(shared->mutex);
      // The comparison is with the stream's URL, the address this connection was opened to, and it
      // is made before the endpoint is stored, so no sender can pick up a refused one.
      if (!same_origin(endpoint, inputs.stream_url)) {
        // Messages carry the connection's credentials: they go to the
        // server that was registered, never to a host its stream names.
        shared->connection_error = Error(fmt::format("SSE endpoint {} is not on the server's origin", endpoint));
        shared->connection_remote_error.reset();
        end_task = true;
      } else {
        debug_line(fmt::format("📍 SSE endpoint received: {}", endpoint));
        shared->sse_message_endpoint = std::move(endpoint);
      }
      // The counter rises for an accepted and a refused endpoint alike. Waiters compare it with
      // the value they saw earlier, then look at the error or the endpoint to learn which it was.
      ++shared->ready_signals;
      shared->changed.notify_all();
      return;
    }
    auto parsed = util::parse_json(data);
    if (!parsed) {
      debug_line(fmt::format("📨 SSE message (non-JSON): {}", data));
      return;
    }
    const json& message = *parsed;
    const bool is_object = message.is_object();
    // "method" is tested before the id is looked up because the server numbers its own requests:
    // its request 5 must not be taken for the answer to our request 5.
    if (is_object && message.contains("method")) {
      if (message.contains("id")) {
        answer_server_request_of(message);
      } else {
        debug_line(fmt::format("📨 SSE notification: {}", data));
      }
      return;
    }
    const json* id = is_object && message.contains("id") ? &message["id"] : nullptr;
    // Our ids are unsigned counters, so a string, a fraction, null or a negative number cannot
    // name a pending request; such a message is only logged.
    const bool usable_id = id && (id->is_number_unsigned() || (id->is_number_integer() && id->get<std::int64_t>() >= 0));
    if (!usable_id) {
      debug_line(fmt::format("📨 SSE notification: {}", data));
      return;
    }
    const auto key = static_cast<std::uint32_t>(id->get<std::uint64_t>() & 0xffffffffu);
    std::lock_guard lock(shared->mutex);
    auto it = shared->pending_requests.find(key);
    if (it == shared->pending_requests.end()) {
      debug_line(fmt::format("⚠️  No pending request found for ID: {}", id->dump()));
      return;
    }
    // Filling the slot, erasing the entry and notifying happen under one lock. The waiter holds
    // its own shared_ptr to the slot, so the erase does not take the answer away, and a second
    // answer with the same id finds no entry.
    it->second->answer = std::make_shared<json>(message);
    shared->pending_requests.erase(it);
    shared->changed.notify_all();
  }

  // The headers of a final answer have all arrived.
  void take_head(const net::HttpHead& head) {
    // Cleared first so that nothing from an earlier head remains. When the header occurs more than
    // once the last one decides: a last value with other than tab or printable ASCII leaves none.
    www_authenticate.reset();
    for (const auto& [name, value] : head.headers) {
      if (!util::ascii_iequals(name, "www-authenticate")) continue;
      std::string_view text = trim_ascii(value);
      if (header_text(text)) www_authenticate = std::string(text);
      else www_authenticate.reset();
    }
    status = head.status;
    headers_done = true;
    if (ok_status()) {
      debug_line("✅ SSE stream connected");
      // Each good connection starts with an empty buffer, so a half-received event cannot be
      // joined to the bytes of a new body.
      reader.reset();
    }
  }

  // False ends the transfer.
  bool take_body(std::string_view chunk) {
    const std::size_t n = chunk.size();
    if (!ok_status()) {
      if (status != 401) return false;  // nothing of another failure's body is used
      // Tested before the append, so `error_body` never grows past the limit. The flag makes
      // record_authentication_required log a placeholder in place of the partial body.
      if (error_body.size() + n > kMaxStreamBytes) {
        body_read_error = true;
        return false;
      }
      error_body.append(chunk);
      return true;
    }
    std::vector<std::string> blocks;
    reader.feed(chunk, blocks);
    for (const auto& block : blocks) {
      dispatch(block);
      // Blocks that came in the same chunk after a refused endpoint are not dispatched.
      if (end_task) return false;
    }
    // Complete events have already left the buffer at this point, so the limit applies to a single
    // unfinished event and not to the total length of the stream.
    if (reader.buffered() > kMaxStreamBytes) {
      read_error = "event larger than 64 MiB";
      return false;
    }
    return true;
  }

  // Called through on_progress, this is how a stop request reaches a transfer that is under way.
  bool keep_going() const {
    std::lock_guard lock(shared->mutex);
    return !shared->stop;
  }
};

// Waits `d` unless the connection asks the thread to stop; true when it did.
bool pause_or_stop(SseState& shared, std::chrono::milliseconds d) {
  std::unique_lock lock(shared.mutex);
  // `changed` is also notified for answers and endpoints. The predicate sends the thread back to
  // waiting after those, so unrelated traffic does not shorten the pause between connections.
  return shared.changed.wait_for(lock, d, [&] { return shared.stop; });
}

bool stopping(SseState& shared) {
  std::lock_guard lock(shared.mutex);
  return shared.stop;
}

}  // namespace

std::string sse_request_url(const SseStreamInputs& inputs) {
  // The token in a URL is readable by whatever sees the URL; over plain
  // http that is the whole path to the server, so only https carries it.
  if (!inputs.query_token || !inputs.authorization || !inputs.stream_url.starts_with("https://"))
    return inputs.stream_url;
  std::string_view token = *inputs.authorization;
  if (token.starts_with("Bearer ")) token.remove_prefix(7);
  // The URL is logged before the token is added, which keeps the token out of the debug log.
  debug_line(fmt::format("🔍 Using query-param token for SSE: {}", inputs.stream_url));
  const char* joiner = inputs.stream_url.find('?') != std::string::npos ? "&" : "?";
  return inputs.stream_url + joiner + "access_token=" + std::string(token);
}

namespace {

// After a 401: what OAuth discovery finds goes into the connection's error.
void record_authentication_required(const SseStreamInputs& inputs, SseState& shared, const StreamTransfer& t) {
  const std::string body = t.body_read_error ? "<body read error>" : util::to_valid_utf8(t.error_body);
  debug_line("❌ SSE stream authentication failed (401). OAuth may be required.");
  debug_line(fmt::format("   Body: {}", body));
  std::optional<OAuthDiscoveryInfo> info;
  if (inputs.discover) {
    // Discovery runs before the mutex is taken, so waiters are not blocked by it. If it fails, the
    // error is still recorded as AuthenticationRequired, only without the discovered details.
    auto found = inputs.discover(inputs.base_url, t.www_authenticate);
    if (found) info = *std::move(found);
    else debug_line(fmt::format("⚠️  OAuth discovery failed: {}", found.error().message()));
  }
  RemoteServerError error{RemoteServerError::AuthenticationRequired{inputs.server_name.value_or("server"),
                                                                    std::move(info), t.www_authenticate}};
  std::lock_guard lock(shared.mutex);
  // The general error must be made before the next line moves `error` away. Both forms are set
  // under one lock so that sse_wait_connected reads a matching pair.
  shared.connection_error = error.to_error();
  shared.connection_remote_error = std::move(error);
  ++shared.ready_signals;
  shared.changed.notify_all();
}

// Connects once and reads until the stream ends; false when the task ends.
bool stream_once(const SseStreamInputs& inputs, SseState* shared, std::optional<std::string>& last_event_id) {
  const std::string url = sse_request_url(inputs);
  debug_line(fmt::format("🔧 [SSE Request] Creating request to: {}", prefix_chars(inputs.stream_url, 100)));
  debug_line("🔧 [SSE Request] Using client configured with http1_only()");

  net::HttpRequest request;
  request.url = url;
  request.headers = {{"Accept", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  // Tells the server which event was seen last, so that it can resume from there; the first
  // connection has no id to send.
  if (last_event_id) request.headers.emplace_back("Last-Event-ID", *last_event_id);
  if (inputs.headers) {
    debug_line(fmt::format("🔑 Adding {} headers to SSE stream", inputs.headers->size()));
    // Any header may carry a credential (an API key as well as
    // Authorization), so no value is shown.
    for (const auto& entry : *inputs.headers) debug_line(fmt::format("   {}: ...", entry.first));
  } else {
    debug_line("⚠️  No headers to add to SSE stream!");
  }
  for (auto& h : extra_headers(inputs.headers)) request.headers.push_back(std::move(h));

  StreamTransfer t(inputs, shared, last_event_id);
  request.on_head = [&t](const net::HttpHead& head) { t.take_head(head); };
  request.on_body = [&t](std::string_view chunk, const net::HttpHead&) { return t.take_body(chunk); };
  request.on_progress = [&t](std::int64_t, std::int64_t) { return t.keep_going(); };
  net::HttpPolicy policy;
  policy.proxy = net::HttpPolicy::Proxy::None;
  policy.http1_only = true;
  const net::HttpResponse got = net::http_send(request, policy);

  // The order of these checks matters: a stop or a refused endpoint cuts the transfer short and
  // would otherwise be treated as a broken connection and retried.
  if (stopping(*shared)) return false;
  if (t.end_task) return false;
  if (!t.headers_done) {
    debug_line(fmt::format("⚠️  SSE connection error: {}, retrying in 5s...", got.reason));
    // pause_or_stop returns true when a stop came during the wait, hence the negation: a full
    // pause means another attempt.
    return !pause_or_stop(*shared, inputs.reconnect_wait);
  }
  if (t.status == 401) {
    record_authentication_required(inputs, *shared, t);
    return false;
  }
  if (!t.ok_status()) {
    debug_line(fmt::format("⚠️  SSE stream error: HTTP {}", t.status));
    return !pause_or_stop(*shared, inputs.reconnect_wait);
  }
  // The reader's own limit error is preferred to the transfer's reason. An orderly end by the
  // server logs no error here but is followed by a reconnect all the same.
  if (t.read_error || !got.ok()) debug_line(fmt::format("⚠️  SSE stream error: {}", t.read_error.value_or(got.reason)));
  debug_line("⚠️  SSE stream disconnected, reconnecting in 5s...");
  return !pause_or_stop(*shared, inputs.reconnect_wait);
}

// The presence of an id decides the kind of message. A request without parameters gets an empty
// object, while a notification without parameters passes none on.
json message_of(std::optional<std::uint32_t> id, std::string_view method, const json* params) {
  if (id) return util::jsonrpc::request(*id, method, params ? *params : json::object());
  return util::jsonrpc::notification(method, params ? std::optional<json>(*params) : std::nullopt);
}

// Gives the same failure in two forms: the general Error as the return value and, when the caller
// passed a place for it, the typed one. The conversion comes first because `e` is then moved from.
Error remote(RemoteServerError e, std::optional<RemoteServerError>* typed) {
  Error out = e.to_error();
  if (typed) *typed = std::move(e);
  return out;
}

}  // namespace

// Reads the fields line by line; a repeated id or event replaces the earlier one, whereas data
// lines are joined. Fields that never occur stay nullopt, which dispatch relies on to tell missing
// data from empty data.
SseStreamEvent parse_sse_block(std::string_view block) {
  SseStreamEvent event;
  std::string_view rest = block;
  while (!rest.empty()) {
    const std::string_view line = util::next_line(rest);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view name = trim_ascii(line.substr(0, colon));
      // Only the start of the value is trimmed, so white space at the end of the data is kept by
      // this step.
      const std::string value(trim_start(line.substr(colon + 1)));
      if (name == "id") {
        event.id = value;
        continue;
      }
      if (name == "event") {
        event.event = value;
        continue;
      }
      if (name == "data") {
        // The lines "data: a" and "data: b" give "a\nb", so JSON spread over several data lines is
        // whole again before it is parsed.
        if (event.data) *event.data += "\n" + value;
        else event.data = value;
        continue;
      }
    }
    // Some servers write the endpoint as a bare line (its URL's "http:"
    // reads as a field name).
    const std::string_view trimmed = trim_ascii(line);
    if (trimmed.find("message") != std::string_view::npos && trimmed.find("sessionId=") != std::string_view::npos)
      event.data = std::string(trimmed);
  }
  return event;
}

// Chunks may end anywhere, so bytes are collected until a blank line closes an event. Feeding
// "data: a\n\ndata: b" yields "data: a" and keeps "data: b"; a separator split over two chunks is
// found once its second half is appended.
void SseStreamReader::feed(std::string_view bytes, std::vector<std::string>& out) {
  buffer_.append(bytes);
  std::size_t start = 0;
  for (;;) {
    const auto end = buffer_.find("\n\n", start);
    if (end == std::string::npos) break;
    // UTF-8 is repaired on complete blocks only. Doing it per chunk would damage a character whose
    // bytes arrive in two chunks.
    out.push_back(util::to_valid_utf8(std::string_view(buffer_).substr(start, end - start)));
    start = end + 2;
  }
  // One erase after the loop removes all finished events together, so the remaining bytes are
  // moved once instead of once per event.
  buffer_.erase(0, start);
}

std::string sse_stream_url(std::string_view base_url) {
  if (base_url.ends_with("/sse")) return std::string(base_url);
  return std::string(without_trailing_slashes(base_url)) + "/sse";
}

std::string sse_to_message_url(std::string_view url) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const auto at = url.find("/sse", pos);
    if (at == std::string_view::npos) break;
    out.append(url.substr(pos, at - pos)).append("/message");
    // Skips the four characters of "/sse", so the search goes on behind the match; what follows
    // the last match is copied unchanged after the loop.
    pos = at + 4;
  }
  out.append(url.substr(pos));
  return out;
}

std::string fallback_message_endpoint(std::string_view base_url) {
  if (base_url.ends_with("/sse")) return sse_to_message_url(base_url);
  return std::string(without_trailing_slashes(base_url)) + "/message";
}

std::string complete_sse_endpoint(std::string_view data, std::string_view base_url) {
  const std::string_view path = trim_ascii(data);
  if (!path.starts_with('/')) return std::string(path);
  if (auto base = parse_url(base_url)) {
    std::string out = base->scheme + "://" + (base->host.empty() ? std::string("localhost") : base->host);
    if (base->port) out += ":" + *base->port;
    return out + std::string(path);
  }
  // Reached only when the base does not parse as a URL; the path is then joined to the base text
  // without its "/sse" ending.
  std::string_view stem = base_url;
  while (stem.ends_with("/sse")) stem.remove_suffix(4);
  return std::string(stem) + std::string(path);
}

bool same_origin(std::string_view a, std::string_view b) {
  auto pa = parse_url(a);
  auto pb = parse_url(b);
  return pa && pb && !pa->host.empty() && pa->scheme == pb->scheme && pa->host == pb->host &&
         pa->effective_port == pb->effective_port;
}

bool is_endpoint_event(const SseStreamEvent& event) {
  // The explicit event name settles it whatever the data holds; the test of the text below serves
  // servers that send the endpoint without that name.
  if (event.event == "endpoint") return true;
  // A JSON-RPC message is an object: one whose text happens to hold both
  // words (an echoed "message?sessionId=") is still a message.
  return event.data && !trim_ascii(*event.data).starts_with('{') &&
         event.data->find("message") != std::string::npos && event.data->find("sessionId=") != std::string::npos;
}

void run_sse_stream(const std::shared_ptr<SseState>& state) {
  std::optional<std::string> last_event_id;
  while (!stopping(*state) && stream_once(state->inputs, state.get(), last_event_id)) {
  }
  std::lock_guard lock(state->mutex);
  // Set on every way out of the loop and announced under the lock, so a sender waiting for its
  // answer fails at once instead of sitting out its time limit.
  state->ended = true;
  state->changed.notify_all();
}

// The thread holds a shared_ptr to this state, so the last reference may be dropped on the thread
// itself. A thread cannot join itself, and destroying a joinable std::thread ends the process,
// hence the detach in that case.
SseState::~SseState() {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) thread.detach();
  else thread.join();
}

void start_sse_thread(const std::shared_ptr<SseState>& state, std::function<void(std::shared_ptr<SseState>)> body) {
  if (!body) body = [](std::shared_ptr<SseState> s) { run_sse_stream(s); };
  // The thread gets its own shared_ptr, which keeps the state alive while `body` runs.
  // `state->thread` must not be joinable here, since assigning to a joinable std::thread
  // terminates the program.
  state->thread = std::thread(std::move(body), state);
}

void stop_sse_thread(SseState& state) {
  {
    // Changing the flag under the mutex ensures that a waiter which has just tested it cannot miss
    // the notification.
    std::lock_guard lock(state.mutex);
    state.stop = true;
    state.changed.notify_all();
  }
  // The join is made after the lock is released, because the thread needs the mutex to see the
  // flag and to record its end.
  if (state.thread.joinable() && state.thread.get_id() != std::this_thread::get_id()) state.thread.join();
}

// Picks the shortest exact form: 10000 ms gives "10s", 250 ms gives "250ms" and 1500 ms gives
// "1.5s".
std::string duration_text(std::chrono::milliseconds d) {
  const auto ms = d.count();
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  if (ms < 1000) return fmt::format("{}ms", ms);
  // Padding to three digits keeps the place value: 1050 ms leaves 50, written "050" and trimmed to
  // "05", so the result is "1.05s". The remainder is not zero here, so trimming always leaves a
  // digit.
  std::string frac = fmt::format("{:03}", ms % 1000);
  while (frac.ends_with('0')) frac.pop_back();
  return fmt::format("{}.{}s", ms / 1000, frac);
}

// Sends by POST but takes the answer from the stream: the request's slot is registered under its
// id, dispatch fills it on the stream's thread, and this call waits for that. A notification
// returns null as soon as it is sent.
Result<json> sse_send_message(SseState& shared, const SseRequestContext& context, std::atomic<std::uint32_t>& request_id,
                              std::string_view method, const json* params, std::optional<RemoteServerError>* typed) {
  if (typed) typed->reset();
  const bool notification = method.starts_with("notifications/");
  {
    std::unique_lock lock(shared.mutex);
    if (shared.sse_message_endpoint) {
      debug_line("✅ SSE endpoint already available, proceeding immediately");
    } else {
      // The present count is remembered so that only a new signal ends the wait. A refused
      // endpoint or the end of the stream also ends it, and the message is then still tried at the
      // fallback address.
      const auto seen = shared.ready_signals;
      const bool signalled = shared.changed.wait_for(lock, context.endpoint_wait, [&] {
        return shared.ready_signals != seen || shared.sse_message_endpoint || shared.ended;
      });
      debug_line(signalled ? "✅ SSE stream ready, sending request"
                           : "⚠️  SSE stream not ready after 10s, sending request anyway");
    }
  }

  // A notification has no id and gets no answer: waiting for one would
  // only end in a time-out, and an id would make it a request.
  std::optional<std::uint32_t> id;
  // The counter is atomic, so calls running at the same time draw different ids.
  if (!notification) id = ++request_id;
  const json message = message_of(id, method, params);

  auto slot = std::make_shared<SseAnswerSlot>();
  std::string url;
  {
    std::lock_guard lock(shared.mutex);
    // The slot must be in the table before the POST, since the answer can arrive on the stream
    // before post_message returns, and dispatch drops answers it finds no entry for.
    if (id) shared.pending_requests[*id] = slot;
    if (shared.sse_message_endpoint) {
      url = *shared.sse_message_endpoint;
      debug_line(fmt::format("📍 Using SSE-provided message endpoint: {}", url));
    } else {
      url = fallback_message_endpoint(context.base_url);
      debug_line(fmt::format("📍 Using fallback message endpoint: {}", url));
    }
  }
  auto forget = [&] {
    if (!id) return;
    std::lock_guard lock(shared.mutex);
    auto it = shared.pending_requests.find(*id);
    // The entry is erased only if it still holds this call's slot, so a later request stored under
    // the same id is left alone.
    if (it != shared.pending_requests.end() && it->second == slot) shared.pending_requests.erase(it);
  };

  net::HttpHeaders headers{{"Accept", "application/json, text/event-stream"},
                           {"Content-Type", "application/json"},
                           {"MCP-Protocol-Version", context.protocol_version.value_or("2025-11-25")}};
  if (context.session_id) headers.emplace_back("MCP-Session-Id", *context.session_id);
  for (auto& h : extra_headers(context.headers)) headers.push_back(std::move(h));
  // No User-Agent: libcurl sets none unless asked.
  auto sent = post_message(url, message.dump(), headers, context.timeout);
  if (!sent) {
    forget();
    return fail(fmt::format("Failed to send SSE request: {}", sent.error().message()));
  }
  if (!id) return json(nullptr);

  std::shared_ptr<json> answer;
  {
    std::unique_lock lock(shared.mutex);
    // This wait starts its own full time limit after the POST, which had the same limit, so a call
    // can last longer than `context.timeout`.
    shared.changed.wait_for(lock, context.timeout, [&] { return slot->answer || shared.ended; });
    // The answer is looked at before `ended`, so one that arrived just before the stream closed is
    // still returned.
    answer = slot->answer;
    if (!answer) {
      const bool closed = shared.ended;
      // The clean-up is written out here because `forget` locks the mutex, which this block
      // already holds.
      auto it = shared.pending_requests.find(*id);
      if (it != shared.pending_requests.end() && it->second == slot) shared.pending_requests.erase(it);
      if (closed) return fail("SSE response channel closed");
      lock.unlock();
      return std::unexpected(remote(
          RemoteServerError{RemoteServerError::Timeout{
              fmt::format("SSE request timed out after {}", duration_text(context.timeout))}},
          typed));
    }
  }
  const json& a = *answer;
  if (a.is_object() && a.contains("error")) {
    const json& e = a["error"];
    std::int64_t code = -1;
    std::string text = "Unknown error";
    if (e.is_object()) {
      // In this JSON library an unsigned number also counts as an integer. The bound keeps a code
      // above INT64_MAX from turning negative; such a code, or one that is no integer, is reported
      // as -1.
      if (e.contains("code") && e["code"].is_number_integer() &&
          (!e["code"].is_number_unsigned() || e["code"].get<std::uint64_t>() <= INT64_MAX))
        code = e["code"].get<std::int64_t>();
      if (e.contains("message") && e["message"].is_string()) text = e["message"].get<std::string>();
    }
    return std::unexpected(
        remote(RemoteServerError{RemoteServerError::InvalidResponse{fmt::format("MCP Error {}: {}", code, text)}},
               typed));
  }
  if (a.is_object() && a.contains("result")) return a["result"];
  // An answer with neither "error" nor "result" is handed back whole for the caller to judge.
  return a;
}

// Waits until the stream reports an endpoint or an error. Reaching the limit with neither counts
// as success, because sse_send_message can still use the fallback address.
Status sse_wait_connected(SseState& shared, std::chrono::milliseconds limit,
                          std::optional<RemoteServerError>* typed) {
  if (typed) typed->reset();
  const auto start = Clock::now();
  std::unique_lock lock(shared.mutex);
  auto take_error = [&]() -> Status {
    if (!shared.connection_error) return {};
    // The error is moved out and cleared, so it is reported once and does not fail a later wait on
    // the same state. The lambda expects the caller to hold the lock.
    Error e = *std::move(shared.connection_error);
    shared.connection_error.reset();
    if (typed) *typed = std::move(shared.connection_remote_error);
    shared.connection_remote_error.reset();
    debug_line(fmt::format("❌ [connect] Detected error from SSE stream: {}", e.message()));
    return std::unexpected(std::move(e));
  };
  for (;;) {
    if (shared.connection_error) return take_error();
    if (shared.sse_message_endpoint) {
      debug_line("✅ [connect] SSE endpoint already available");
      return {};
    }
    // The lock is held from the checks above until the wait begins, so a signal cannot slip in
    // between them unseen.
    const auto seen = shared.ready_signals;
    const bool signalled = shared.changed.wait_for(lock, std::chrono::milliseconds(100),
                                                   [&] { return shared.ready_signals != seen; });
    if (signalled) return take_error();
    // The time is checked after each wait of 100 ms, so the function may overrun `limit` by about
    // that much.
    if (Clock::now() - start > limit) return take_error();
  }
}

namespace {

// What a 401 on the stream runs to learn the server's OAuth set-up: the
// same discovery as a 401 to a POST.
SseOAuthDiscovery sse_oauth_discovery() {
  return [](std::string_view base_url, const std::optional<std::string>& www_authenticate) {
    return discover_oauth(base_url, www_authenticate);
  };
}

}  // namespace

// --- The legacy mode of HttpMCPConnection ---

Status HttpMCPConnection::start_sse_stream() {
  // A new stream replaces the old one: one thread per connection, and the
  // old stream's session ends with it.
  stop_sse_stream();
  // A fresh state starts with its own flags, counter and pending table, so nothing from the
  // stopped stream can affect the new one.
  auto state = std::make_shared<SseState>();
  SseStreamInputs& in = state->inputs;
  in.stream_url = sse_stream_url(base_url_);
  in.base_url = base_url_;
  // Only the presence of the variable counts; its value is not used.
  in.query_token = env::get("SSE_QUERY_PARAM_TOKEN").has_value();
  if (headers_) {
    auto it = headers_->find("Authorization");
    if (it != headers_->end()) in.authorization = it->second;
  }
  debug_line("🚀 [connect] Calling start_sse_stream()...");
  debug_line(fmt::format("🔌 [start_sse_stream] Starting SSE event stream: {}", in.stream_url));
  debug_line(fmt::format("🔍 [start_sse_stream] self.headers has {} headers", headers_ ? headers_->size() : 0));
  if (headers_) {
    for (const auto& entry : *headers_)
      debug_line(fmt::format("   🔑 Header in self.headers: {} = ...", entry.first));
  } else {
    debug_line("❌ [start_sse_stream] self.headers is None! Headers will not be sent!");
  }
  in.headers = headers_;
  debug_line(fmt::format("🔍 [start_sse_stream] Cloned headers: {} headers", in.headers ? in.headers->size() : 0));
  in.server_name = server_name_;
  in.discover = sse_oauth_discovery();
  // The callback runs on the stream's thread, so it captures copies of the two members rather than
  // the connection itself.
  in.roots = [database = database_, id = server_id_] { return stored_roots(database.get(), id); };
  sse_ = state;
  // The inputs must be complete before this call, as the thread reads them without taking the
  // lock.
  start_sse_thread(state, [](std::shared_ptr<SseState> s) { sse_event_task(std::move(s)); });

  debug_line("✅ [connect] start_sse_stream() returned, starting error check loop");
  debug_line("⏳ [connect] Waiting for SSE stream to connect...");
  std::optional<RemoteServerError> typed;
  auto ready = sse_wait_connected(*state, std::chrono::seconds(10), &typed);
  // The typed error is kept for later inspection; `ready` itself carries only the general form.
  if (!ready) last_error_ = std::move(typed);
  return ready;
}

Result<nlohmann::json> HttpMCPConnection::send_sse_request(std::string_view method,
                                                           const std::optional<nlohmann::json>& params,
                                                           std::optional<std::chrono::milliseconds> limit) {
  last_error_.reset();
  if (!sse_) return fail("SSE stream not connected");
  SseRequestContext context;
  context.base_url = base_url_;
  context.protocol_version = session_->protocol_version();
  context.session_id = session_->id();
  context.headers = headers_;
  context.timeout = limit.value_or(timeout_);
  std::optional<RemoteServerError> typed;
  auto answer = sse_send_message(*sse_, context, session_->request_id, method, params ? &*params : nullptr, &typed);
  // A failed POST has no typed error, so it is recognised by its text. This prefix must stay the
  // same as the one sse_send_message writes.
  if (!answer && answer.error().message().starts_with("Failed to send SSE request: "))
    note_failure(RemoteServerError{RemoteServerError::NetworkError{answer.error().message()}});
  // A typed time-out or error answer is stored here; after a failed POST `typed` is empty, so what
  // note_failure did is not overwritten.
  if (typed) last_error_ = std::move(typed);
  return answer;
}

void HttpMCPConnection::stop_sse_stream() {
  // `sse_` is not cleared, and stopping again does no harm because the thread is no longer
  // joinable after the first join.
  if (sse_) stop_sse_thread(*sse_);
}

void HttpMCPConnection::sse_event_task(std::shared_ptr<SseState> state) { run_sse_stream(state); }

}  // namespace orv::mcp_client
