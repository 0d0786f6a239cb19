// The loopback HTTP/1.1 server (see http_server.h).
#include "net/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "util/text.h"

namespace orv::net {

namespace {

char ascii_lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// The value of the `digits` hex digits at `at`, or nothing.
std::optional<unsigned> hex_at(std::string_view text, std::size_t at, std::size_t digits) {
  // Too few characters left is the same failure as a bad digit, so a cut-off escape such as a
  // final "%4" stays literal text in decode_path().
  if (at + digits > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + digits; ++i) {
    const int digit = hex_value(text[i]);
    if (digit < 0) return std::nullopt;
    // Each digit shifts the sum one hex place: "41" gives 4, then 4 * 16 + 1 = 65, the letter A.
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

// A code point of the basic plane as UTF-8; surrogates give nothing.
void append_utf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    // Two-byte form: code 0xE9 has 3 above its low six bits and 0x29 in them, giving 0xC3 0xA9.
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0xD800 || (code >= 0xE000 && code < 0x10000)) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// A CR or LF inside a name or value would end the header line early and let the remainder pass for
// another header. The length 3 is spelled out because the set contains a NUL, at which a plain
// literal would stop.
bool valid_field(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

// Names that differ only in ASCII case are equivalent under this order, since neither is less than
// the other. Comparing as unsigned char keeps the order independent of whether plain char is
// signed.
bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](char x, char y) {
        return static_cast<unsigned char>(ascii_lower(x)) < static_cast<unsigned char>(ascii_lower(y));
      });
}

bool Request::has_header(std::string_view name) const {
  return headers.find(name) != headers.end();
}

// A missing header and one with an empty value both give an empty string; where the difference
// matters, as for Content-Length in advance(), has_header() must be asked first.
std::string Request::get_header_value(std::string_view name) const {
  const auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

bool Response::has_header(std::string_view name) const {
  return headers.find(name) != headers.end();
}

// A pair with a CR, LF or NUL in either half is dropped silently. emplace never overwrites an
// entry already there, so replacing a value takes an erase first, as set_content() does.
void Response::set_header(std::string_view name, std::string_view value) {
  if (valid_field(name) && valid_field(value)) headers.emplace(name, value);
}

void Response::set_content(std::string_view content, std::string_view content_type) {
  body = content;
  headers.erase(std::string("Content-Type"));
  set_header("Content-Type", content_type);
}

// Decodes %XX to a raw byte and %uXXXX to UTF-8, in one pass, so "%2541" ends as "%41". A
// malformed escape is copied as it stands: "%41%zz" becomes "A%zz". An escape naming a surrogate
// is consumed and adds nothing.
std::string decode_path(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 'u') {
      if (auto code = hex_at(text, i + 2, 4)) {
        append_utf8(out, *code);
        // Five here and one from the loop's own step cover the six characters of %uXXXX.
        i += 5;
        continue;
      }
    } else if (text[i] == '%') {
      if (auto byte = hex_at(text, i + 1, 2)) {
        out += static_cast<char>(*byte);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

namespace {

using Clock = std::chrono::steady_clock;

// A header block or a chunk-size line longer than these is not a request.
constexpr std::size_t kMaxHeaderBytes = std::size_t{64} << 10;
constexpr std::size_t kMaxChunkLine = 1024;
// Checked after the head has been parsed; a longer target is answered with 414.
constexpr std::size_t kMaxTargetBytes = 8192;
// Read at most this much from one connection per turn of the loop, so that
// one fast sender does not starve the others.
constexpr std::size_t kReadBudget = std::size_t{1} << 20;
// Room for the connections beside the descriptors of the rest of the process.
constexpr rlim_t kWantedOpenFiles = 4096;

// A status not listed gets an empty reason phrase; the status line keeps its space after the
// number and is still well formed.
const char* status_text(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "";
  }
}

bool routed_method(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "POST" || method == "PUT" ||
         method == "PATCH" || method == "DELETE" || method == "OPTIONS";
}

// Only the value is folded, so the token must be passed in lower case. It is a substring search,
// which finds "chunked" in "gzip, Chunked".
bool contains_token_ci(std::string_view value, std::string_view token) {
  return util::ascii_lower(value).find(token) != std::string::npos;
}

std::string_view trim_view(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// The request line and headers of `block` (without its empty last line).
bool parse_head(std::string_view block, Request& req) {
  std::size_t pos = 0;
  // Hands out one line at a time without its line ending. The caller cuts the block just before
  // the last header's newline, so the final line has none and runs to the end of the block.
  auto next_line = [&]() -> std::optional<std::string_view> {
    if (pos >= block.size()) return std::nullopt;
    std::size_t end = block.find('\n', pos);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(pos, end - pos);
    pos = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  };
  auto first = next_line();
  if (!first) return false;
  const std::string_view line = *first;
  const auto sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return false;
  // The request line must hold exactly two spaces; a third one makes the whole head invalid.
  const auto sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return false;
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  req.version = std::string(line.substr(sp2 + 1));
  if (req.method.empty() || req.target.empty()) return false;
  if (req.version != "HTTP/1.1" && req.version != "HTTP/1.0") return false;
  while (auto header = next_line()) {
    const auto colon = header->find(':');
    // A line without a colon, or with nothing before it, is skipped and does not fail the request.
    if (colon == std::string_view::npos || colon == 0) continue;
    req.headers.emplace(std::string(header->substr(0, colon)),
                        std::string(trim_view(header->substr(colon + 1))));
  }
  std::string_view target = req.target;
  // The fragment and query are cut off before decoding, so an encoded "%3F" remains part of the
  // path. "/a%20b?x=1" gives the path "/a b", while req.target keeps the text as received.
  target = target.substr(0, target.find('#'));
  req.path = decode_path(target.substr(0, target.find('?')));
  return true;
}

// Turns the response into the bytes to send, adding headers to res on the way. Content-Type and
// Content-Length are filled in only where the handler has not set them.
std::string serialise(const Request& req, Response& res, bool close) {
  if (close) {
    res.set_header("Connection", "close");
  } else {
    res.set_header("Keep-Alive", fmt::format("timeout={}, max={}", kKeepAliveIdle.count(),
                                             kKeepAliveMaxCount));
  }
  if (!res.has_header("Content-Type") && !res.body.empty())
    res.set_header("Content-Type", "text/plain");
  if (!res.has_header("Content-Length"))
    res.set_header("Content-Length", std::to_string(res.body.size()));
  if (req.method == "HEAD" && !res.has_header("Accept-Ranges"))
    res.set_header("Accept-Ranges", "bytes");
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", res.status, status_text(res.status));
  for (const auto& [name, value] : res.headers) out += fmt::format("{}: {}\r\n", name, value);
  out += "\r\n";
  // A HEAD reply still announces the length of the body it leaves out, because Content-Length was
  // worked out above.
  if (req.method != "HEAD") out += res.body;
  return out;
}

// The normal cycle is Head, Body, Waiting, Writing and back to Head. A request without a body
// passes through Body at once, and reply_now() jumps straight to Writing. The loop reads from the
// socket only in Head and Body.
enum class Phase { Head, Body, Waiting, Writing };
enum class Framing { None, Length, Chunked };
// Size, Data and DataEnd repeat for each chunk; a chunk of size zero leads to Trailer, which lasts
// until an empty line.
enum class ChunkStep { Size, Data, DataEnd, Trailer };

// State of one connection, touched by the loop thread alone. Workers get a Task and hand back a
// Done, so they need no lock on it.
struct Conn {
  int fd = -1;
  std::string peer;
  Phase phase = Phase::Head;
  // Bytes received and not yet consumed; they may already include the start of the next request.
  std::string in;
  // run() closes the connection once this has passed. What it limits depends on the phase: the
  // idle time between requests, the arrival of a whole request, or a pause in writing.
  Clock::time_point deadline;
  Clock::time_point waiting_since;  // the order in which room is taken back
  bool request_started = true;      // the first request's time runs from the accept
  int served = 0;

  Request req;
  bool close_after = false;
  Framing framing = Framing::None;
  ChunkStep chunk_step = ChunkStep::Size;
  // Bytes still to come of the Content-Length body, or of the current chunk.
  std::size_t remaining = 0;
  // Body bytes thrown away, including those that had been stored before the limit was crossed.
  std::size_t dropped = 0;
  bool over_limit = false;
  // Set once a reply is on its way, from a worker or from reply_now(). It keeps a request from
  // being queued twice and its connection from being closed to make room.
  bool dispatched = false;
  // A finished reply, parked here while the rest of an oversized body is still being read.
  std::optional<std::string> answer;

  std::string out;
  std::size_t out_sent = 0;

  bool can_give_room() const { return !dispatched && (phase == Phase::Head || phase == Phase::Body); }
};

// Carries an id and not a pointer, because the connection may be closed while the handler runs.
struct Task {
  std::uint64_t id;
  Request req;
  bool over_limit;
  bool close;
};

struct Done {
  std::uint64_t id;
  std::string bytes;
};

// The address without its port, so that all connections from one host share a per_peer entry. A
// family other than IPv4 and IPv6 gives an empty string.
std::string peer_of(const sockaddr_storage& addr) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  } else if (addr.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
  }
  return text;
}

// Raises the soft limit as far as the hard one permits, and carries on if that fails. With a soft
// limit of 1024, a hard limit of 2048 gives 2048 and a hard limit of 8192 gives 4096.
void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < kWantedOpenFiles) {
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kWantedOpenFiles
                                                     : std::min(kWantedOpenFiles, limit.rlim_max);
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

// One loop thread owns the sockets and parses requests, and a pool of workers runs the handler.
// Requests go out through tasks under task_mutex; finished replies come back through done under
// done_mutex, followed by a write to wake_fd that gets the loop out of poll(). Nothing else about
// a connection crosses between threads.
struct HttpServer::Impl {
  ServerOptions options;
  int listen_fd = -1;
  int wake_fd = -1;
  std::uint16_t port = 0;
  std::thread loop_thread;
  std::mutex join_mutex;  // wait() and stop() may both join the loop
  std::vector<std::thread> workers;

  std::atomic<bool> stopping{false};
  std::atomic<bool> failed{false};
  // Written by the loop before it sets failed, and read by wait() after the loop has been joined.
  std::string failure;

  std::mutex task_mutex;
  std::condition_variable task_ready;
  std::deque<Task> tasks;
  bool workers_stop = false;

  std::mutex done_mutex;
  std::vector<Done> done;

  // Owned by the loop thread.
  std::unordered_map<std::uint64_t, Conn> conns;
  std::unordered_map<std::string, std::size_t> per_peer;
  // Ids are not reused, so a late answer for a closed connection finds nothing instead of reaching
  // a newer one that got the same descriptor.
  std::uint64_t next_id = 1;
  Clock::time_point accept_paused_until{};

  ~Impl() {
    if (listen_fd >= 0) ::close(listen_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  // An eventfd adds up what is written to it, so several wakes before the loop reads merge into
  // one. Called from the workers and from stop().
  void wake() const {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }

  // ---- the worker pool ----

  void work() {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(task_mutex);
        task_ready.wait(lock, [&] { return workers_stop || !tasks.empty(); });
        // An empty queue after the wait means workers_stop is set. While tasks remain a worker
        // goes on taking them, which is why stop() clears the queue.
        if (tasks.empty()) return;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      Response res;
      try {
        // Runs with no lock held, so handlers may run at the same time on different workers.
        options.handler(task.req, task.over_limit, res);
      } catch (...) {
        // Starts from a fresh response, so that nothing the handler had set before throwing is
        // sent along with the 500.
        res = Response{};
        res.status = 500;
      }
      std::string bytes = serialise(task.req, res, task.close);
      {
        std::lock_guard lock(done_mutex);
        done.push_back(Done{task.id, std::move(bytes)});
      }
      // The answer must be in done before the wake, or the loop could look, find nothing and go
      // back to sleep.
      wake();
    }
  }

  // Moves the request out, so conn.req must not be relied on afterwards. For an oversized body
  // this happens while bytes still arrive; take_body_bytes() then only counts them and leaves the
  // moved request alone.
  void dispatch(std::uint64_t id, Conn& conn) {
    conn.dispatched = true;
    {
      std::lock_guard lock(task_mutex);
      tasks.push_back(Task{id, std::move(conn.req), conn.over_limit, conn.close_after});
    }
    task_ready.notify_one();
  }

  // ---- connections ----

  void close_conn(std::unordered_map<std::uint64_t, Conn>::iterator it) {
    ::close(it->second.fd);
    if (auto peer = per_peer.find(it->second.peer); peer != per_peer.end() && --peer->second == 0)
      per_peer.erase(peer);
    // Ends the life of the Conn, so references to it are dead after this call. Iterators to other
    // entries stay valid, which the sweeps in run() and take_room() rely on.
    conns.erase(it);
  }

  // Closes the longest-waiting connection that has not sent a whole request
  // (of `peer`, or of anyone when it is empty); false when there is none.
  bool take_room(const std::string* peer) {
    auto oldest = conns.end();
    for (auto it = conns.begin(); it != conns.end(); ++it) {
      if (!it->second.can_give_room()) continue;
      if (peer && it->second.peer != *peer) continue;
      if (oldest == conns.end() || it->second.waiting_since < oldest->second.waiting_since)
        oldest = it;
    }
    if (oldest == conns.end()) return false;
    close_conn(oldest);
    return true;
  }

  void accept_ready() {
    // A batch smaller than the per-peer bound: a connection accepted in it is
    // read before so many newer ones could take its place.
    for (int i = 0; i < 64; ++i) {
      sockaddr_storage addr{};
      socklen_t len = sizeof addr;
      const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        // Nothing left to accept, or a passing error. If a connection is still queued, the next
        // poll() reports it again.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED ||
            errno == EPROTO)
          return;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: make room from the waiting connections, or
          // stop accepting for a moment rather than spin.
          if (!take_room(nullptr))
            accept_paused_until = Clock::now() + std::chrono::milliseconds(100);
          return;
        }
        failure = fmt::format("accept: {}", std::strerror(errno));
        failed = true;
        return;
      }
      std::string peer = peer_of(addr);
      // When the table is full, a connection still waiting for its request makes way for the new
      // one. If every connection has a request in progress, the new one is closed instead.
      if (conns.size() >= kMaxConnections && !take_room(nullptr)) {
        ::close(fd);
        continue;
      }
      if (per_peer[peer] >= kMaxConnectionsPerPeer && !take_room(&peer)) {
        ::close(fd);
        continue;
      }
      // Sends small replies at once rather than holding them back to be merged with later data.
      int yes = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      const auto now = Clock::now();
      Conn conn;
      conn.fd = fd;
      conn.peer = peer;
      conn.deadline = now + options.request_deadline;
      conn.waiting_since = now;
      // Looked up afresh, because take_room(&peer) may have brought the count to zero and erased
      // the entry seen in the check above.
      ++per_peer[peer];
      conns.emplace(next_id++, std::move(conn));
    }
  }

  // A reply made here, without the handler: the connection closes after it.
  void reply_now(Conn& conn, int status) {
    Response res;
    res.status = status;
    conn.out += serialise(conn.req, res, true);
    conn.close_after = true;
    conn.dispatched = true;
    conn.phase = Phase::Writing;
    conn.deadline = Clock::now() + options.request_deadline;
  }

  void start_writing(Conn& conn) {
    // Appended, since an interim "100 Continue" may still be waiting unsent in out.
    conn.out += *conn.answer;
    conn.answer.reset();
    conn.phase = Phase::Writing;
    conn.deadline = Clock::now() + options.request_deadline;
  }

  // Takes body bytes from `in`; false when the connection must be cut.
  bool take_body_bytes(Conn& conn, std::size_t n) {
    // n must not exceed the size of conn.in. The view points into that buffer, so the bytes are
    // copied before the erase below.
    const std::string_view bytes(conn.in.data(), n);
    if (!conn.over_limit && conn.req.body.size() + n <= options.max_body) {
      conn.req.body.append(bytes);
    } else {
      // The first overflow frees what was stored and counts it. With max_body 100 and 80 bytes
      // stored, 30 more make 110: the body is emptied and dropped becomes 80 + 30 = 110. Later
      // bytes are only counted, until they pass max_body + max_drain and the connection is cut.
      if (!conn.over_limit) {
        conn.over_limit = true;
        conn.dropped = conn.req.body.size();
        conn.req.body.clear();
        conn.req.body.shrink_to_fit();
      }
      conn.dropped += n;
      if (conn.dropped > options.max_body + options.max_drain) return false;
    }
    conn.in.erase(0, n);
    return true;
  }

  // Parses what has arrived; false when the connection must be closed.
  bool advance(std::uint64_t id, Conn& conn) {
    for (;;) {
      if (conn.phase == Phase::Head) {
        if (conn.in.empty()) return true;
        std::size_t end = std::string::npos, body_at = 0;
        // Looks for the empty line that ends the head, with either line ending. In "GET /
        // HTTP/1.1\r\nHost: a\r\n\r\n" the newline at 24 is followed by "\r\n", so end is 24 and
        // body_at is 27, the first byte after the head.
        for (std::size_t nl = conn.in.find('\n'); nl != std::string::npos;
             nl = conn.in.find('\n', nl + 1)) {
          if (nl + 1 < conn.in.size() && conn.in[nl + 1] == '\n') {
            end = nl;
            body_at = nl + 2;
            break;
          }
          if (nl + 2 < conn.in.size() && conn.in[nl + 1] == '\r' && conn.in[nl + 2] == '\n') {
            end = nl;
            body_at = nl + 3;
            break;
          }
        }
        if (end == std::string::npos) {
          if (conn.in.size() > kMaxHeaderBytes) {
            // reply_now() reads the method from conn.req, which still holds whatever the previous
            // request left there.
            conn.req = Request{};
            reply_now(conn, 400);
          }
          return true;
        }
        conn.req = Request{};
        const bool parsed = parse_head(std::string_view(conn.in).substr(0, end), conn.req);
        // Removes the head alone; what follows it is the body or the next request.
        conn.in.erase(0, body_at);
        if (!parsed) {
          reply_now(conn, 400);
          return true;
        }
        // served counts the exchanges already finished, so served + 1 is this one. HTTP/1.0 closes
        // unless the client asks to keep the connection; HTTP/1.1 stays open unless it asks to
        // close.
        conn.close_after = conn.served + 1 >= kKeepAliveMaxCount ||
                           conn.req.get_header_value("Connection") == "close" ||
                           (conn.req.version == "HTTP/1.0" &&
                            conn.req.get_header_value("Connection") != "Keep-Alive");
        if (conn.req.target.size() > kMaxTargetBytes) {
          reply_now(conn, 414);
          return true;
        }
        if (!routed_method(conn.req.method)) {
          reply_now(conn, 400);
          return true;
        }
        // These fields still describe the previous request on a kept connection, and must be
        // cleared before body bytes are taken.
        conn.over_limit = false;
        conn.dropped = 0;
        conn.dispatched = false;
        conn.answer.reset();
        // Chunked framing wins when a Content-Length is present too.
        if (contains_token_ci(conn.req.get_header_value("Transfer-Encoding"), "chunked")) {
          conn.framing = Framing::Chunked;
          conn.chunk_step = ChunkStep::Size;
        } else if (conn.req.has_header("Content-Length")) {
          const std::string text = conn.req.get_header_value("Content-Length");
          // Eighteen digits stay below 10^18, which fits in 64 bits, so the conversion below
          // cannot overflow or throw.
          if (text.empty() || text.size() > 18 ||
              !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            reply_now(conn, 400);
            return true;
          }
          conn.framing = Framing::Length;
          conn.remaining = std::stoull(text);
        } else {
          conn.framing = Framing::None;
        }
        const bool has_body = conn.framing == Framing::Chunked ||
                              (conn.framing == Framing::Length && conn.remaining > 0);
        if (has_body && contains_token_ci(conn.req.get_header_value("Expect"), "100-continue"))
          conn.out += "HTTP/1.1 100 Continue\r\n\r\n";
        conn.phase = Phase::Body;
        // A body announced past what would be read at all is refused unread.
        if (conn.framing == Framing::Length &&
            conn.remaining > options.max_body + options.max_drain) {
          reply_now(conn, 413);
          return true;
        }
      }
      if (conn.phase == Phase::Body) {
        bool complete = false;
        if (conn.framing == Framing::None) {
          complete = true;
        } else if (conn.framing == Framing::Length) {
          // Takes no more than this body needs, leaving the bytes of a following request in
          // conn.in.
          const std::size_t n = std::min(conn.remaining, conn.in.size());
          if (!take_body_bytes(conn, n)) return false;
          conn.remaining -= n;
          complete = conn.remaining == 0;
        } else {
          // Leaving this loop without complete set means more input is needed; chunk_step and
          // remaining keep the place. "4\r\nWiki\r\n0\r\n\r\n" reads size 4, takes "Wiki", skips
          // its line end, reads size 0, and completes at the empty trailer line.
          for (;;) {
            if (conn.chunk_step == ChunkStep::Size || conn.chunk_step == ChunkStep::Trailer) {
              const auto nl = conn.in.find('\n');
              if (nl == std::string::npos) {
                if (conn.in.size() > kMaxChunkLine) return false;
                break;
              }
              std::string_view line(conn.in.data(), nl);
              if (line.ends_with('\r')) line.remove_suffix(1);
              if (conn.chunk_step == ChunkStep::Trailer) {
                const bool last = line.empty();
                conn.in.erase(0, nl + 1);
                if (last) {
                  complete = true;
                  break;
                }
                continue;
              }
              // Anything after a semicolon is a chunk extension and is ignored.
              line = line.substr(0, line.find(';'));
              line = trim_view(line);
              std::size_t size = 0;
              const auto [end, err] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
              // Fifteen hex digits stay below 2^60, so a size cannot overflow. The end check
              // refuses trailing characters: "0x10" stops at the x.
              if (line.empty() || line.size() > 15 || err != std::errc{} ||
                  end != line.data() + line.size())
                return false;
              // Erased only after parsing, as line points into conn.in.
              conn.in.erase(0, nl + 1);
              conn.remaining = size;
              conn.chunk_step = size == 0 ? ChunkStep::Trailer : ChunkStep::Data;
            } else if (conn.chunk_step == ChunkStep::Data) {
              const std::size_t n = std::min(conn.remaining, conn.in.size());
              if (!take_body_bytes(conn, n)) return false;
              conn.remaining -= n;
              if (conn.remaining > 0) break;
              conn.chunk_step = ChunkStep::DataEnd;
            } else {
              if (conn.in.size() < 1) break;
              if (conn.in[0] == '\n') {
                conn.in.erase(0, 1);
              } else if (conn.in[0] == '\r') {
                // A lone CR may be half of a line end split between two reads, so wait for the
                // next byte.
                if (conn.in.size() < 2) break;
                if (conn.in[1] != '\n') return false;
                conn.in.erase(0, 2);
              } else {
                return false;
              }
              conn.chunk_step = ChunkStep::Size;
            }
          }
        }
        // Past the limit the handler answers at once (it needs no body),
        // while the rest is read and dropped.
        if (conn.over_limit && !conn.dispatched) dispatch(id, conn);
        // An oversized request may already be with a worker here, yet the phase stays Body so that
        // reading and dropping go on.
        if (!complete) return true;
        if (!conn.dispatched) dispatch(id, conn);
        conn.phase = Phase::Waiting;
        // No time limit applies while the handler works; the deadline is set again when writing
        // starts.
        conn.deadline = Clock::time_point::max();
        // The answer to an oversized request can arrive before its body has been drained.
        // collect_answers() left it parked, and this is where it gets sent.
        if (conn.answer) start_writing(conn);
        return true;
      }
      return true;
    }
  }

  // False when the connection is finished with.
  bool read_ready(std::uint64_t id, Conn& conn) {
    std::size_t taken = 0;
    char buffer[65536];
    while (taken < kReadBudget) {
      const ssize_t n = ::recv(conn.fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        // The first byte of a follow-up request replaces the idle limit with the request deadline.
        // Later bytes do not extend it, so the whole request has to arrive within that time.
        if (conn.phase == Phase::Head && !conn.request_started) {
          conn.request_started = true;
          conn.deadline = Clock::now() + options.request_deadline;
        }
        conn.in.append(buffer, static_cast<std::size_t>(n));
        taken += static_cast<std::size_t>(n);
        if (!advance(id, conn)) return false;
        // A complete request stops the reading; further bytes wait in the kernel until the reply
        // is sent.
        if (conn.phase != Phase::Head && conn.phase != Phase::Body) return true;
        continue;
      }
      if (n == 0) return false;
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    // Budget used up. poll() will report the remaining data again on the next turn.
    return true;
  }

  bool write_ready(std::uint64_t id, Conn& conn) {
    while (conn.out_sent < conn.out.size()) {
      const ssize_t n = ::send(conn.fd, conn.out.data() + conn.out_sent,
                               conn.out.size() - conn.out_sent, MSG_NOSIGNAL);
      if (n > 0) {
        conn.out_sent += static_cast<std::size_t>(n);
        // Progress renews the deadline, so a slow reader is kept as long as it goes on taking
        // bytes.
        if (conn.phase == Phase::Writing) conn.deadline = Clock::now() + options.request_deadline;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      return false;
    }
    conn.out.clear();
    conn.out_sent = 0;
    // What was sent was an interim "100 Continue", with the request itself still in progress.
    if (conn.phase != Phase::Writing) return true;
    if (conn.close_after) return false;
    // Ready for the next request on this connection.
    ++conn.served;
    conn.phase = Phase::Head;
    conn.dispatched = false;
    conn.request_started = !conn.in.empty();
    const auto now = Clock::now();
    conn.deadline = now + (conn.request_started ? options.request_deadline : kKeepAliveIdle);
    conn.waiting_since = now;
    // Bytes already in conn.in would not make poll() report the socket again, so a request
    // buffered there has to be parsed now.
    if (!advance(id, conn)) return false;
    // Sends what advance() may have queued. A reply made there closes the connection, so this
    // recursion goes no deeper than one level.
    return write_ready(id, conn);
  }

  // The counter is cleared before the answers are taken. The other way round, an answer added in
  // between would lose its wake and lie in done until another event came.
  void collect_answers() {
    std::uint64_t count = 0;
    (void)!::read(wake_fd, &count, sizeof count);
    std::vector<Done> ready;
    {
      std::lock_guard lock(done_mutex);
      ready.swap(done);
    }
    for (auto& answer : ready) {
      auto it = conns.find(answer.id);
      if (it == conns.end()) continue;
      Conn& conn = it->second;
      conn.answer = std::move(answer.bytes);
      // In any other phase the body is still being drained, and advance() sends the answer once
      // that is finished.
      if (conn.phase == Phase::Waiting) start_writing(conn);
      if (!write_ready(it->first, conn)) close_conn(it);
    }
  }

  // Each turn rebuilds the poll set: slot 0 is the wake descriptor, slot 1 the listener, and slot
  // i + 2 belongs to ids[i]. Answers are handled first, then the connections, then new arrivals,
  // and last the expired deadlines.
  void run() {
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    while (!stopping && !failed) {
      fds.clear();
      ids.clear();
      fds.push_back({wake_fd, POLLIN, 0});
      const auto now = Clock::now();
      const bool accepting = now >= accept_paused_until;
      // poll() ignores a negative descriptor, which keeps the slots in place while accepting is
      // paused.
      fds.push_back({accepting ? listen_fd : -1, POLLIN, 0});
      Clock::time_point next = now + std::chrono::seconds(1);
      if (!accepting) next = std::min(next, accept_paused_until);
      for (auto& [id, conn] : conns) {
        short events = 0;
        if (conn.phase == Phase::Head || conn.phase == Phase::Body) events |= POLLIN;
        if (conn.out_sent < conn.out.size()) events |= POLLOUT;
        fds.push_back({conn.fd, events, 0});
        ids.push_back(id);
        next = std::min(next, conn.deadline);
      }
      // Rounded up, since rounding down would wake the loop just before a deadline and have it
      // spin until the deadline passed. The one-second cap on next also keeps time_point::max()
      // out of this subtraction.
      const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
      const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(0, wait_ms)));
      if (ready < 0 && errno != EINTR) {
        failure = fmt::format("poll: {}", std::strerror(errno));
        failed = true;
        break;
      }
      if (stopping) break;
      if (ready > 0) {
        if (fds[0].revents) collect_answers();
        for (std::size_t i = 0; i < ids.size(); ++i) {
          const short revents = fds[i + 2].revents;
          if (!revents) continue;
          auto it = conns.find(ids[i]);
          // An answer handled earlier in this turn may have closed the connection.
          if (it == conns.end()) continue;
          Conn& conn = it->second;
          bool keep = true;
          if (revents & POLLOUT) keep = write_ready(it->first, conn);
          if (keep && (revents & (POLLIN | POLLHUP | POLLERR))) {
            if (conn.phase == Phase::Head || conn.phase == Phase::Body)
              keep = read_ready(it->first, conn) && write_ready(it->first, conn);
            else if (revents & (POLLHUP | POLLERR))
              keep = false;
          }
          if (!keep) close_conn(it);
        }
        if (fds[1].revents) accept_ready();
      }
      const auto after = Clock::now();
      for (auto it = conns.begin(); it != conns.end();) {
        // Steps on before the close, which invalidates the iterator of the erased entry.
        auto current = it++;
        if (current->second.deadline <= after) close_conn(current);
      }
    }
    for (auto it = conns.begin(); it != conns.end();) close_conn(it++);
  }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { stop(); }

std::uint16_t HttpServer::port() const { return impl_->port; }

// On an early return the Impl destructor closes whichever descriptors were opened. The threads
// start last, when nothing after them can return an error.
Result<std::unique_ptr<HttpServer>> HttpServer::start(ServerOptions options) {
  raise_open_file_limit();
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  const std::uint16_t wanted = impl->options.port;
  auto cannot_listen = [&](int err) {
    return fail(fmt::format("cannot listen on 127.0.0.1:{}: {}", wanted, std::strerror(err)));
  };
  impl->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (impl->listen_fd < 0) return cannot_listen(errno);
  // SO_REUSEADDR alone: SO_REUSEPORT would let a second server share a
  // port that is taken.
  int yes = 1;
  ::setsockopt(impl->listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(wanted);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return cannot_listen(errno);
  if (::listen(impl->listen_fd, SOMAXCONN) != 0) return cannot_listen(errno);
  // Reads back the bound address, because with port 0 the kernel picks the port.
  socklen_t len = sizeof addr;
  if (::getsockname(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return cannot_listen(errno);
  impl->port = ntohs(addr.sin_port);
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) return fail(fmt::format("eventfd: {}", std::strerror(errno)));

  // The threads hold this plain pointer. Moving the unique_ptr below does not move the Impl, so it
  // stays valid.
  Impl* self = impl.get();
  const std::size_t workers = std::max<std::size_t>(1, self->options.workers);
  for (std::size_t i = 0; i < workers; ++i) self->workers.emplace_back([self] { self->work(); });
  self->loop_thread = std::thread([self] { self->run(); });
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

// Blocks until the loop ends, and reports an error only if the loop failed by itself and not
// because of stop().
Status HttpServer::wait() {
  {
    std::lock_guard lock(impl_->join_mutex);
    if (impl_->loop_thread.joinable()) impl_->loop_thread.join();
  }
  if (impl_->failed && !impl_->stopping) return fail(impl_->failure);
  return {};
}

// stopping is set and the loop woken before join_mutex is taken: a thread in wait() holds that
// mutex until the loop ends, so locking first would block both. Later calls find nothing left to
// join or close.
void HttpServer::stop() {
  if (!impl_) return;
  impl_->stopping = true;
  impl_->wake();
  {
    std::lock_guard lock(impl_->join_mutex);
    if (impl_->loop_thread.joinable()) impl_->loop_thread.join();
    // Or the kernel would go on completing connections nobody accepts.
    if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
    // Keeps a second stop() and the destructor from closing a descriptor number that may by then
    // belong to something else.
    impl_->listen_fd = -1;
  }
  {
    std::lock_guard lock(impl_->task_mutex);
    impl_->workers_stop = true;
    // Tasks still queued are discarded; a handler already running finishes before its worker is
    // joined.
    impl_->tasks.clear();
  }
  impl_->task_ready.notify_all();
  for (auto& worker : impl_->workers)
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
}

}  // namespace orv::net
