// The listener, the accept loop and the per-connection task of the daemon;
// see socket_server.h.
#include "daemon/socket_server.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "daemon/dispatcher.h"
#include "daemon/handlers.h"
#include "daemon_link/line_protocol.h"
#include "daemon/search_command.h"
#include "channel/socket_endpoint.h"
#include "util/exception_text.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::daemon {
namespace {

std::atomic<int> g_open_connections{0};

// Replies bigger than the socket buffer wait for the client to read them;
// one that never reads must not hold its thread for ever.
constexpr int kSendLimitSecs = 30;

void log_line(const std::string& line) { (void)!::write(STDERR_FILENO, line.data(), line.size()); }

std::string errno_text(int err) {
  return fmt::format("{} (os error {})", std::system_category().message(err), err);
}

Error os_failure(std::string_view what, const std::filesystem::path& path, int err) {
  return Error(fmt::format("{} {}: {}", what, util::path_text(path), errno_text(err)), err);
}

// Removes a socket (or a link to one) left at `path`; anything else there
// is not ours to remove.
Status clear_stale(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (!S_ISSOCK(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return fail(Error(fmt::format("{} exists and is not a socket", util::path_text(path))));
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return fail(os_failure("removing", path, errno));
  return {};
}

struct ConnectionGuard {
  int fd;
  ConnectionGuard(int f) : fd(f) { g_open_connections.fetch_add(1); }
  ~ConnectionGuard() {
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
    g_open_connections.fetch_sub(1);
  }
};

}  // namespace

Result<Listener> Listener::bind(const std::filesystem::path& socket_path) {
  auto endpoint = channel::socket_endpoint(socket_path, /*create=*/true);
  if (!endpoint) return fail(endpoint.error());

  Listener l;
  l.socket_path_ = socket_path;
  l.endpoint_ = *endpoint;
  if (auto ok = clear_stale(l.endpoint_); !ok) return fail(ok.error());
  if (l.endpoint_ != socket_path) {
    if (auto ok = clear_stale(socket_path); !ok) return fail(ok.error());
  }

  l.fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (l.fd_ < 0) return fail(os_failure("creating a socket for", l.endpoint_, errno));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, l.endpoint_.c_str(), l.endpoint_.native().size());
  if (::bind(l.fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return fail(os_failure("binding", l.endpoint_, errno));
  }
  // The folder is the owner's alone already; the socket says so as well.
  if (::chmod(l.endpoint_.c_str(), 0600) != 0)
    return fail(os_failure("restricting", l.endpoint_, errno));
  if (::listen(l.fd_, SOMAXCONN) != 0) return fail(os_failure("listening on", l.endpoint_, errno));
  if (l.endpoint_ != socket_path && ::symlink(l.endpoint_.c_str(), socket_path.c_str()) != 0) {
    return fail(os_failure("linking", socket_path, errno));
  }
  l.wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (l.wake_fd_ < 0) return fail(os_failure("creating the stop signal of", l.endpoint_, errno));
  return l;
}

Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      wake_fd_(std::exchange(other.wake_fd_, -1)),
      socket_path_(std::move(other.socket_path_)),
      endpoint_(std::move(other.endpoint_)) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    this->~Listener();
    new (this) Listener(std::move(other));
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void Listener::stop() const {
  std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void Listener::remove_files() const {
  ::unlink(endpoint_.c_str());
  if (endpoint_ != socket_path_) ::unlink(socket_path_.c_str());
}

void accept_loop(const Listener& listener, StatePtr state) {
  for (;;) {
    pollfd fds[2] = {{listener.fd(), POLLIN, 0}, {listener.stop_fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log_line(fmt::format("[qo daemon] accept error: {}\n", errno_text(errno)));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      if (err == EINTR || err == EAGAIN || err == ECONNABORTED) continue;
      log_line(fmt::format("[qo daemon] accept error: {}\n", errno_text(err)));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    try {
      std::thread(serve_connection, fd, state).detach();
    } catch (const std::system_error& e) {
      log_line(fmt::format("[qo daemon] accept error: {}\n", e.what()));
      ::close(fd);
    }
  }
}

void serve_connection(int fd, StatePtr state) {
  ConnectionGuard guard(fd);
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) {
    log_line(fmt::format("[qo daemon] refused a connection whose peer is unknown: {}\n",
                         errno_text(errno)));
    return;
  }
  if (peer.uid != ::geteuid()) {
    log_line(fmt::format("[qo daemon] refused a connection from uid {} (pid {}): not the owner\n",
                         peer.uid, peer.pid));
    return;
  }
  timeval send_limit{kSendLimitSecs, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  Status outcome;
  try {
    outcome = handle_request(fd, state);
  } catch (...) {
    outcome = fail(
        Error(fmt::format("task panic: {}", util::exception_message(std::current_exception()))));
  }
  if (!outcome && daemon_link::debug_enabled()) {
    log_line(fmt::format("[qo daemon] connection error: {}\n", outcome.error().chain()));
  }
}

Status handle_request(int fd, const StatePtr& state) {
  daemon_link::LineRead read = daemon_link::read_request_line(fd);
  switch (read.kind) {
    case daemon_link::LineRead::Kind::timed_out:
    case daemon_link::LineRead::Kind::closed:
      return {};
    case daemon_link::LineRead::Kind::too_long:
      return fail(
          Error(fmt::format("request line longer than {} bytes", daemon_link::kMaxRequestBytes)));
    case daemon_link::LineRead::Kind::failed:
      return fail(read.error);
    case daemon_link::LineRead::Kind::line:
      break;
  }

  auto request = daemon_link::parse_request(read.line);
  if (!request) {
    // The parser quotes the bytes it last read, which may end inside a
    // character; the reply must still be valid UTF-8 to be written at all.
    auto bytes = daemon_link::encode_reply(
        daemon_link::failure_reply(util::to_valid_utf8(request.error().message())));
    if (bytes) daemon_link::write_reply(fd, daemon_link::kUnparseable, *bytes);
    return {};
  }
  std::string cmd = daemon_link::command_name(*request);

  if (auto refusal = brand_refusal(cmd, *request)) {
    auto bytes = daemon_link::encode_reply(*refusal);
    if (!bytes) return fail(bytes.error());
    daemon_link::write_reply(fd, cmd, *bytes);
    return {};
  }

  auto started = std::chrono::steady_clock::now();
  nlohmann::json reply;
  {
    ClientConnection client(fd);  // lets a long command notice the client leave
    reply = dispatch(*request, cmd, state);
  }
  if (auto slow = slow_command_line(cmd, std::chrono::steady_clock::now() - started))
    log_line(*slow);

  auto bytes = daemon_link::encode_reply(reply);
  if (!bytes) return fail(bytes.error());
  daemon_link::write_reply(fd, cmd, *bytes);
  return {};
}

int open_connections() { return g_open_connections.load(); }

}  // namespace orv::daemon
