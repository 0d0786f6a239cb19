// A client of another user on a local socket, for the tests of the owner
// check: a forked child that becomes the user nobody (uid and gid 65534),
// connects, sends one request line and waits up to 5 s for a reply. Needs
// root; only the C++ and POSIX libraries.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace orv::testing {

// Opens `folder` and `socket` to everyone, so that only the server's own
// peer check stands between the other user and the server.
inline void open_to_everyone(const std::filesystem::path& folder, const std::filesystem::path& socket) {
  namespace fs = std::filesystem;
  for (fs::path p = socket.parent_path();; p = p.parent_path()) {
    fs::permissions(p, fs::perms::all);
    if (p == folder || p == p.parent_path()) break;
  }
  fs::permissions(socket, fs::perms::all);
}

// Whether the server closed the other user's connection without a byte of
// reply (an end of stream, or a reset since the request was never read).
inline bool closed_unanswered_for_other_user(const std::filesystem::path& socket,
                                             std::string_view request) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  // The child makes system calls only: the test process has threads, and a
  // lock one of them held at the fork would never be released in the child.
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buf[256];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 5);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace orv::testing
