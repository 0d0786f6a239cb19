// The server's own event stream of a Streamable HTTP session: one GET on the
// server's URL, held open for the session's life, on which the server sends
// requests (roots/list, ping, ...) and notifications that belong to no
// request of ours.
//
// The stream is read on a thread of its own. Stopping it wakes the thread
// at once (the transfer runs on a libcurl multi handle that can be woken),
// so releasing a connection never waits for the network. A stream that
// drops is reopened after a pause with "Last-Event-ID" set to the last event
// id it saw, so the server can send what was missed. A server that offers
// no stream (405), or refuses it (any other 4xx, or an answer that is not an
// event stream), is left alone: the session works on without it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "net/http_client.h"
#include "util/error.h"

namespace orv::mcp_client {

// Request headers as name and value, in sending order.
using HttpHeaderList = net::HttpHeaders;

struct HttpEventStreamInputs {
  std::string url;
  // The headers of one GET (session id, protocol version, credentials),
  // asked anew at every opening; the stream adds Accept and Last-Event-ID.
  std::function<HttpHeaderList()> headers;
  // Called on the stream's thread for every request the server sends on
  // the stream (a message with "method" and "id"); it answers it.
  std::function<void(const nlohmann::json&)> on_request;
  // The pause before the stream is opened again after it dropped.
  std::chrono::milliseconds reopen_wait{1000};
};

class HttpEventStream {
 public:
  // Starts the thread, which opens the stream at once.
  explicit HttpEventStream(HttpEventStreamInputs inputs);
  // Stops the thread and joins it.
  ~HttpEventStream();
  HttpEventStream(const HttpEventStream&) = delete;
  HttpEventStream& operator=(const HttpEventStream&) = delete;

  // Ends the stream and waits for its thread; nothing when it already ended.
  void stop();
  // Whether the thread has ended (stopped, or the server has no stream).
  bool ended() const;
  // Waits up to `limit` until the first opening is settled: the server has
  // answered the GET's headers (the stream is open, or refused), or the
  // attempt ended. A server sends its own requests only on an open stream
  // and drops them otherwise, so the session waits for this before its
  // first call. True when settled within the limit.
  bool wait_settled(std::chrono::milliseconds limit);

 private:
  void run();
  // One GET, read to its end; whether the stream should be opened again.
  bool open_once();
  // Waits `d` unless asked to stop; true when asked.
  bool pause_or_stop(std::chrono::milliseconds d);
  bool stopping() const;
  void mark_settled();

  HttpEventStreamInputs inputs_;
  net::HttpInterrupt interrupt_;
  std::optional<std::string> last_event_id_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  bool ended_ = false;
  bool settled_ = false;
  std::thread thread_;
};

}  // namespace orv::mcp_client
