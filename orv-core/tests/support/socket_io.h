// Bytes written to and read from a connected socket by hand, for tests
// that speak to a socket without a client library. Tests only.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orv::testing {

// False once the peer is gone or the socket fails; never raises SIGPIPE.
inline bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// What the peer sent before it closed the connection (or the socket
// failed); `closed` tells whether that happened within `limit`, else the
// text is what came before the limit.
inline std::string read_for(int fd, std::chrono::milliseconds limit, bool& closed) {
  std::string got;
  closed = false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return got;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) {
      closed = true;
      return got;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
}

// Everything read until the peer closed the connection, or nothing when it
// stayed open past the limit.
inline std::optional<std::string> read_to_close(int fd, std::chrono::milliseconds limit) {
  bool closed = false;
  std::string got = read_for(fd, limit, closed);
  if (!closed) return std::nullopt;
  return got;
}

// Everything the peer sends until it closes, or until `limit` passes.
inline std::string read_until_closed(int fd, std::chrono::milliseconds limit) {
  bool closed = false;
  return read_for(fd, limit, closed);
}

}  // namespace orv::testing
