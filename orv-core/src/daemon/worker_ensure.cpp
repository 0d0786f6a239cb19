// Worker ping and launch.
#include "daemon/worker_ensure.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "daemon/detached_launch.h"
#include "util/fd.h"
#include "util/text.h"


namespace orv::daemon {
namespace {

using util::Fd;

// The line feed is part of the request, since it ends a line of the protocol.
constexpr std::string_view kPing = "{\"cmd\":\"ping\"}\n";
// A reply line longer than this is not a worker's.
constexpr std::size_t kMaxReply = 1 << 20;

std::string os_error(int err) { return std::system_category().message(err); }

// Returns a bare descriptor that the caller must close; on failure nothing is left open.
Result<int> connect_to(const std::filesystem::path& path) {
  const std::string& p = path.native();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Leaves room for the NUL, which the copy below includes through size() + 1.
  if (p.size() >= sizeof(addr.sun_path))
    return fail(fmt::format("sock_connect: {}", os_error(ENAMETOOLONG)));
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(fmt::format("sock_connect: {}", os_error(errno)));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return fail(fmt::format("sock_connect: {}", os_error(err)));
  }
  return fd;
}

// Shrinks the view by what each send accepted until nothing is left, so partial sends are finished
// and empty input succeeds at once. A peer that has gone gives an error, not SIGPIPE.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error(os_error(errno)).context("worker ping write"));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// One line (without its line feed), or what came before the peer closed.
Result<std::string> read_line(int fd, std::chrono::milliseconds limit) {
  // One deadline serves the whole line, so a peer that sends a few bytes at a time cannot stretch
  // the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  char buf[8192];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The remainder is cut to whole milliseconds, so 0.4 ms left already counts as expired.
    // Stopping at zero also keeps poll from getting a negative time-out, which would wait without
    // end.
    if (left.count() <= 0)
      return fail(fmt::format("worker ping: no reply within {} ms", limit.count()));
    pollfd pfd{fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(Error(os_error(errno)).context("worker ping read"));
    }
    // Not an error yet: the next turn finds the deadline passed and reports it.
    if (ready == 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error(os_error(errno)).context("worker ping read"));
    }
    if (n == 0) return line;
    const std::string_view got(buf, static_cast<std::size_t>(n));
    if (const auto nl = got.find('\n'); nl != std::string_view::npos) {
      line.append(got.substr(0, nl));
      return line;
    }
    line.append(got);
    // Reached only when the chunk held no line feed. This bounds the buffer to the limit plus one
    // 8192-byte chunk however much the peer sends.
    if (line.size() > kMaxReply) return fail("worker ping: reply line too long");
  }
}

// The kernel's link names the running binary whatever argv[0] or the working folder says.
Result<std::filesystem::path> own_executable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(Error(ec.message()).context("read /proc/self/exe"));
  return exe;
}

}  // namespace

std::filesystem::path worker_socket_path(const std::filesystem::path& root) {
  return root / ".orv" / "worker.sock";
}

// Succeeds when the reply line holds "pong" with its quotes anywhere; the line is not parsed as
// JSON. A peer that closes without answering yields an empty line and so the unexpected-payload
// error. `read_limit` covers the wait for the reply only.
Status worker_ping(const std::filesystem::path& root, std::chrono::milliseconds read_limit) {
  auto fd = connect_to(worker_socket_path(root));
  if (!fd) return fail(fd.error());
  // Owns the descriptor from here on, so each return below closes it.
  const Fd sock(*fd);
  if (auto w = write_all(sock.get(), kPing); !w) return w;
  auto line = read_line(sock.get(), read_limit);
  if (!line) return fail(line.error());
  if (line->find("\"pong\"") != std::string::npos) return {};
  return fail(fmt::format("worker ping returned unexpected payload: {}", util::trim(*line)));
}

// Any failed ping leads to a launch, whether the socket is missing, the reply is late or its
// content is wrong. The worker is not pinged again afterwards, so success after a launch means
// that it was started, not that it already answers.
Status worker_ensure(const std::filesystem::path& root, const WorkerLaunch& launch) {
  if (worker_ping(root, launch.ping_limit)) return {};
  std::filesystem::path program;
  if (launch.program) {
    program = *launch.program;
  } else {
    auto exe = own_executable();
    if (!exe) return fail(exe.error().context("cannot find own binary"));
    program = *std::move(exe);
  }
  if (auto started = launch_detached(program, {"worker", "start", "--background"}, root,
                                         "ORV_WORKER_SOCKET_SEARCH=1"); !started)
    return fail(started.error().context("failed to spawn worker"));
  return {};
}

// False both when no ping was made (nullopt) and when the ping succeeded; only a failed one is
// examined.
bool is_would_block(const std::optional<Status>& ping_outcome) {
  if (!ping_outcome || *ping_outcome) return false;
  const std::string text = ping_outcome->error().chain();
  // Searches the text of the whole chain, so added context does not hide the cause. The ping's own
  // errors carry the system message without a number, so on Linux EAGAIN is recognised by
  // "Resource temporarily unavailable".
  for (std::string_view needle : {"os error 35", "Resource temporarily unavailable", "would block"})
    if (text.find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace orv::daemon
