// One request line out and one reply line back over a fresh connection to a
// local Unix socket of the project (the daemon's, the worker's): the client
// side every orv program talks to those sockets through.
//
// Every wait is bounded: the connect waits for room in a full backlog at most
// its limit (not at all with a limit of 0), the write and the read share one
// deadline. Nothing is retried and nothing is logged; the failure says where
// it happened and why, and each caller words it. Blocking, stateless and
// thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

namespace orv::channel {

struct LineError {
  enum class Step { endpoint, connect, write, read };
  Step step = Step::connect;
  // The errno of a system error; ENAMETOOLONG for an address that does not
  // fit; 0 for the others.
  int os_code = 0;
  // The deadline passed before the line was written or the reply came.
  bool timed_out = false;
  // The reply line grew past the caller's limit.
  bool too_long = false;
  // The address connected to (Step::endpoint with ENAMETOOLONG: the one
  // that does not fit), or the text of what is wrong with the runtime
  // folder of a long socket path (Step::endpoint, os_code 0).
  std::filesystem::path address{};
  std::string endpoint_error{};
};

struct LineReply {
  // The reply up to its line feed, which is not part of it.
  std::string line;
  // Whether the line feed came; false when the peer closed first (`line`
  // is then what came, perhaps nothing).
  bool complete = false;
};

// A connection to the listener of `socket_path` (through
// channel/socket_endpoint, so a long path reaches its short stand-in), owned
// by the caller (close it). With `connect_limit` 0 the socket is
// non-blocking and a full backlog fails at once with EAGAIN; otherwise the
// connect waits for room at most that long (EAGAIN when it passes) and the
// socket stays blocking.
std::expected<int, LineError> connect_line_socket(const std::filesystem::path& socket_path,
                                                  std::chrono::milliseconds connect_limit);

// Writes `line` whole on the connected `fd`, then reads one reply line of at
// most `max_reply` bytes, both by `deadline`.
std::expected<LineReply, LineError> exchange_line(
    int fd, std::string_view line, std::chrono::steady_clock::time_point deadline,
    std::size_t max_reply = std::numeric_limits<std::size_t>::max());

// Connects, then exchanges with `reply_limit` counted from the connection.
std::expected<LineReply, LineError> exchange_line(
    const std::filesystem::path& socket_path, std::string_view line,
    std::chrono::milliseconds connect_limit, std::chrono::milliseconds reply_limit,
    std::size_t max_reply = std::numeric_limits<std::size_t>::max());

}  // namespace orv::channel
