// The HTTP/1.1 front of the loopback MCP server: it owns the listening
// socket on 127.0.0.1 and reads requests without ever blocking a thread on
// a client. One poll thread accepts, reads and writes every connection; only
// a request that has fully arrived goes to the pool of worker threads that
// run the handler. So a client that sends nothing, or a byte at a time,
// holds no worker and cannot keep anyone else waiting.
//
// Bounds, per connection: the whole request (headers and body) must arrive
// within 5 seconds of its first byte (of the accept, for the first request);
// an idle keep-alive connection is closed after 5 seconds and after its
// fifth request, as announced in its "Keep-Alive: timeout=5, max=5". A
// reply that the client stops reading is dropped after 5 seconds without
// progress. In all: at most 1024 open connections, 256 of them from one
// peer address. At a bound a new connection takes the place of the oldest
// one, of that peer or of anyone, that has not yet sent a whole request; it
// is closed at once only when none has room to give.
//
// Bodies come as Content-Length or chunked. A body past `max_body` bytes is
// not kept: the handler gets the request without it and told so, the rest
// is read and dropped so that the client, still sending, gets the answer,
// and a client that goes on past `max_body + max_drain` is cut off (one that
// announces so long a Content-Length is answered 413 unread).
//
// Thread-safe: stop() and wait() may be called from any thread.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "util/error.h"

namespace orv::mcp_http {

inline constexpr std::chrono::seconds kRequestDeadline{5};
inline constexpr std::chrono::seconds kKeepAliveIdle{5};
inline constexpr int kKeepAliveMaxCount = 5;
inline constexpr std::size_t kMaxConnections = 1024;
inline constexpr std::size_t kMaxConnectionsPerPeer = 256;

struct FrontOptions {
  std::uint16_t port = 0;  // 0: any free port
  std::size_t workers = 64;
  std::size_t max_body = 0;
  std::size_t max_drain = 0;
  // Runs on a worker thread for each whole request; `body_over_limit` says
  // the body went past max_body and `request.body` is empty.
  std::function<void(const httplib::Request& request, bool body_over_limit,
                     httplib::Response& response)>
      handler;
};

class HttpFront {
 public:
  // Binds 127.0.0.1:port and starts serving; raises the soft limit of open
  // files when it is too low for the connection bound.
  static Result<std::unique_ptr<HttpFront>> start(FrontOptions options);
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  std::uint16_t port() const;
  // Blocks until stop() or a failure of the listening socket; the error
  // tells which, when it was a failure.
  Status wait();
  // Closes every connection and the listening socket, then waits for the
  // requests that are running to finish.
  void stop();

  struct Impl;

 private:
  explicit HttpFront(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::mcp_http
