// A small HTTP/1.1 server on 127.0.0.1 that never blocks a thread on a
// client. One poll thread accepts, reads and writes every connection; only
// a request that has fully arrived goes to the pool of worker threads that
// run the handler. So a client that sends nothing, or a byte at a time,
// holds no worker and cannot keep anyone else waiting.
//
// Bounds, per connection: the whole request (headers and body) must arrive
// within 5 seconds (`request_deadline`) of its first byte (of the accept,
// for the first request); an idle keep-alive connection is closed after 5
// seconds and after its fifth request, as announced in its "Keep-Alive:
// timeout=5, max=5". A reply that the client stops reading is dropped after
// 5 seconds (`request_deadline`) without progress. In all: at most 1024
// open connections, 256 of them from one peer address. At a bound a new
// connection takes the place of the oldest one, of that peer or of anyone,
// that has not yet sent a whole request; it is closed at once only when
// none has room to give.
//
// Requests: a request line of HTTP/1.1 or HTTP/1.0 (which closes unless it
// asks for "Keep-Alive"), at most 64 KiB of header block (400 past it) and
// an 8 KiB target (414 past it). Bodies come as Content-Length or chunked.
// A body past `max_body` bytes is not kept: the handler gets the request
// without it and told so, the rest is read and dropped so that the client,
// still sending, gets the answer, and a client that goes on past
// `max_body + max_drain` is cut off (one that announces so long a
// Content-Length is answered 413 unread). Replies carry a Content-Length;
// nothing is streamed.
//
// Thread-safe: stop() and wait() may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::net {

inline constexpr std::chrono::seconds kRequestDeadline{5};
inline constexpr std::chrono::seconds kKeepAliveIdle{5};
inline constexpr int kKeepAliveMaxCount = 5;
inline constexpr std::size_t kMaxConnections = 1024;
inline constexpr std::size_t kMaxConnectionsPerPeer = 256;

// Orders header names without regard to ASCII case, so that a lookup finds
// "content-type" as "Content-Type" and replies list their headers in one
// order whatever the case they were set in.
struct HeaderNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
using Headers = std::multimap<std::string, std::string, HeaderNameLess>;

struct Request {
  std::string method;
  std::string target;   // as sent, query included
  std::string version;  // "HTTP/1.1" or "HTTP/1.0"
  std::string path;     // the target before '?' or '#', percent-decoded
  Headers headers;
  std::string body;

  bool has_header(std::string_view name) const;
  // The first value of `name`; empty when there is none.
  std::string get_header_value(std::string_view name) const;
};

struct Response {
  int status = 404;  // what a handler that sets none answers
  Headers headers;
  std::string body;

  bool has_header(std::string_view name) const;
  // Adds a field (a name may repeat); a name or value holding CR, LF or NUL
  // is not added.
  void set_header(std::string_view name, std::string_view value);
  // The body and its one Content-Type.
  void set_content(std::string_view content, std::string_view content_type);
};

// "/a%20b" gives "/a b"; "%uXXXX" gives the UTF-8 of that code point; a '%'
// not followed by hex digits stays as it is, and '+' stays '+'.
std::string decode_path(std::string_view text);

struct ServerOptions {
  std::uint16_t port = 0;  // 0: any free port
  std::size_t workers = 64;
  std::size_t max_body = 0;
  std::size_t max_drain = 0;
  // How long a whole request (and a reply's next progress) may take; the
  // connection is dropped past it.
  std::chrono::milliseconds request_deadline = kRequestDeadline;
  // Runs on a worker thread for each whole request; `body_over_limit` says
  // the body went past max_body and `request.body` is empty. A handler that
  // throws answers 500.
  std::function<void(const Request& request, bool body_over_limit, Response& response)> handler;
};

class HttpServer {
 public:
  // Binds 127.0.0.1:port and starts serving; raises the soft limit of open
  // files when it is too low for the connection bound.
  static Result<std::unique_ptr<HttpServer>> start(ServerOptions options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  // Blocks until stop() or a failure of the listening socket; the error
  // tells which, when it was a failure.
  Status wait();
  // Closes every connection and the listening socket, then waits for the
  // requests that are running to finish.
  void stop();

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::net
