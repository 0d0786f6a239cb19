// The legacy HTTP-with-SSE mode of a remote MCP connection: the client holds
// one GET event stream open, the server announces on it the URL to which
// messages are POSTed (the message endpoint) and sends every answer back as
// an event on the same stream.
//
// The stream is read on a thread of its own, tied to its connection:
// releasing the connection stops the thread and waits for it. The
// thread and the requests of the connection meet only in `SseState`, whose
// one mutex guards every field and is never held across network work.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp_client/child_channel.h"
#include "mcp_client/transport.h"
#include "util/error.h"

namespace orv::mcp_client {

// One event of the stream: each field as the block stated it.
struct SseStreamEvent {
  std::optional<std::string> id;
  std::optional<std::string> event;
  std::optional<std::string> data;
  friend bool operator==(const SseStreamEvent&, const SseStreamEvent&) = default;
};

// Reads the fields of one event block (the text between two "\n\n"): lines
// split on "\n" (a "\r" before it dropped); "name: value" lines give id,
// event and data (further data lines joined by "\n"); a line holding both
// "message" and "sessionId=" is the data. Pure.
SseStreamEvent parse_sse_block(std::string_view block);

// Splits the bytes of the stream into event blocks. A block ends at the
// first "\n\n"; its bytes are decoded as UTF-8 once the block is whole
// (invalid sequences become U+FFFD), so a character split across two reads
// arrives intact. Not synchronised.
class SseStreamReader {
 public:
  // Appends `bytes` and moves every complete block, in order, to `out`.
  void feed(std::string_view bytes, std::vector<std::string>& out);
  // A new connection: what is buffered is dropped.
  void reset() { buffer_.clear(); }
  std::size_t buffered() const { return buffer_.size(); }

 private:
  std::string buffer_;
};

// The GET URL of the stream: `base_url` itself when it ends with "/sse",
// else `base_url` without trailing "/" followed by "/sse".
std::string sse_stream_url(std::string_view base_url);
// `url` with every "/sse" replaced by "/message".
std::string sse_to_message_url(std::string_view url);
// Where messages go when the stream has announced no endpoint: for a
// `base_url` ending in "/sse" sse_to_message_url of it, else `base_url`
// without trailing "/" followed by "/message".
std::string fallback_message_endpoint(std::string_view base_url);
// The endpoint an endpoint event names: its data trimmed; a path beginning
// with "/" completed with the scheme, host and (non-default) port of
// `base_url`, or, when `base_url` does not parse, appended to `base_url`
// without its trailing "/sse"; anything else unchanged.
std::string complete_sse_endpoint(std::string_view data, std::string_view base_url);
// Whether both URLs parse and share scheme, host (case aside) and port (a
// default port counts as stated).
bool same_origin(std::string_view a, std::string_view b);
// Whether the event announces the message endpoint: its type is "endpoint",
// or its data, not a JSON object, holds both "message" and "sessionId=".
bool is_endpoint_event(const SseStreamEvent& event);

// The slot in which the stream thread hands one answer to its request.
struct SseAnswerSlot {
  // The whole JSON-RPC answer, once delivered.
  std::shared_ptr<nlohmann::json> answer;
};

// OAuth discovery after a 401: the server's base URL and its
// WWW-Authenticate value; what is found, or the reason nothing was.
using SseOAuthDiscovery =
    std::function<Result<OAuthDiscoveryInfo>(std::string_view base_url, const std::optional<std::string>&)>;

// The inputs of the stream thread, fixed when it starts.
struct SseStreamInputs {
  std::string stream_url;
  std::string base_url;
  std::optional<std::map<std::string, std::string>> headers;
  // The value of the header named exactly "Authorization", when present.
  std::optional<std::string> authorization;
  // SSE_QUERY_PARAM_TOKEN was set: the token also rides in the query of an
  // https stream URL.
  bool query_token = false;
  std::optional<std::string> server_name;
  // Run after a 401; none: the error carries no OAuth facts.
  SseOAuthDiscovery discover;
  // The pause before each reconnection.
  std::chrono::milliseconds reconnect_wait{5000};
  // What the server's roots/list is answered with, read at each request;
  // none: no roots.
  std::function<std::vector<ChildRoot>()> roots;
};

// The URL the stream's GET goes to: the stream URL, with
// "access_token=<token>" (the Authorization value less "Bearer ") added to
// its query when the query-token switch is on, a token is held and the
// stream URL is https. Never printed: it may hold the token.
std::string sse_request_url(const SseStreamInputs& inputs);

// What a legacy connection shares with its stream thread. The inputs are
// fixed before the thread starts; every other field is guarded by `mutex`,
// and `changed` is notified after every change (an endpoint or an error
// stored, an answer delivered, the stream ended, a stop asked).
struct SseState {
  SseStreamInputs inputs;

  std::mutex mutex;
  std::condition_variable changed;
  // Requests waiting for their answer, by id.
  std::map<std::uint32_t, std::shared_ptr<SseAnswerSlot>> pending_requests;
  std::optional<std::string> sse_message_endpoint;
  // The failure that ended the stream (a 401, an endpoint on another
  // origin); taken out by connect. `connection_remote_error` holds the typed
  // form when the failure is a RemoteServerError.
  std::optional<Error> connection_error;
  std::optional<RemoteServerError> connection_remote_error;
  // Counts the signals of `sse_ready`: an endpoint or an error stored.
  std::uint64_t ready_signals = 0;
  // The thread has ended: no answer will come any more.
  bool ended = false;
  // The connection asks the thread to end.
  bool stop = false;

  // The stream thread; started by start_sse_thread, joined by
  // stop_sse_thread (the destructor joins, or detaches when it runs on the
  // thread itself).
  std::thread thread;
  ~SseState();
};

// Starts the stream thread with `body` (run_sse_stream when none).
void start_sse_thread(const std::shared_ptr<SseState>& state,
                      std::function<void(std::shared_ptr<SseState>)> body = nullptr);
// Asks the thread to stop and joins it (within about a second, the HTTP
// client's progress interval). Waiting requests then end with "SSE response
// channel closed".
void stop_sse_thread(SseState& state);

// The body of the stream thread: opens the stream, reads and dispatches its
// events, reconnects after `reconnect_wait` on every failure but a 401 or an
// endpoint on another origin, and returns when one of those happened or
// `stop` is set. Marks `ended` before it returns.
void run_sse_stream(const std::shared_ptr<SseState>& state);

// What a request on the legacy path needs of its connection.
struct SseRequestContext {
  std::string base_url;
  std::optional<std::string> protocol_version;
  std::optional<std::string> session_id;
  std::optional<std::map<std::string, std::string>> headers;
  std::chrono::milliseconds timeout{30000};
  // The wait for the announced endpoint before a message is sent anyway.
  std::chrono::milliseconds endpoint_wait{10000};
};

// Sends one message on the legacy path. A "notifications/" method is POSTed
// without an id and not awaited. A request takes the next value of
// `request_id` (wrapping), is registered before it is POSTed, and waits up
// to `timeout` for its answer from the stream: its "result" (the whole
// answer when it has none), an "error" member as InvalidResponse
// "MCP Error {code}: {message}", or Timeout "SSE request timed out after
// {timeout}". `typed` receives the RemoteServerError of a failure that is
// one.
Result<nlohmann::json> sse_send_message(SseState& shared, const SseRequestContext& context,
                                        std::atomic<std::uint32_t>& request_id, std::string_view method,
                                        const nlohmann::json* params,
                                        std::optional<RemoteServerError>* typed = nullptr);

// connect in the legacy mode: waits until the stream has announced its
// endpoint (success), stored an error (that error, taken out of the slot;
// `typed` receives its typed form) or `limit` has passed (success).
Status sse_wait_connected(SseState& shared, std::chrono::milliseconds limit,
                          std::optional<RemoteServerError>* typed = nullptr);

// A duration in its short form: "30s", "1.5s", "250ms".
std::string duration_text(std::chrono::milliseconds d);

}  // namespace orv::mcp_client
