// The client side of the local sockets' line exchange; see line_exchange.h.
#include "channel/line_exchange.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "channel/socket_endpoint.h"

namespace orv::channel {
namespace {

using Clock = std::chrono::steady_clock;

LineError system_error(LineError::Step step, int code) {
  return LineError{.step = step, .os_code = code};
}

LineError timed_out(LineError::Step step) {
  return LineError{.step = step, .os_code = ETIMEDOUT, .timed_out = true};
}

// Milliseconds left until `deadline`, at least 0.
int ms_left(Clock::time_point deadline) {
  // Rounds up so that 0 means the deadline has truly come: with 0.3 ms left this gives 1, where
  // rounding down would give 0 and the callers would report a time-out early.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // A passed deadline counts negative, which poll would take as no limit at all, so it becomes 0;
  // a very distant one is cut to what poll's int can hold.
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, std::numeric_limits<int>::max()));
}

// Owns one descriptor and closes it on every way out of a scope; copying is deleted because two
// owners would close the same number twice.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

std::expected<int, LineError> connect_line_socket(const std::filesystem::path& socket_path,
                                                  std::chrono::milliseconds connect_limit) {
  auto endpoint = socket_endpoint(socket_path);
  if (!endpoint)
    return std::unexpected(LineError{.step = LineError::Step::endpoint,
                                     .address = socket_path,
                                     .endpoint_error = endpoint.error()});
  sockaddr_un addr{};
  // An equal size is refused too, because the terminating zero needs a byte: of the 108 on Linux,
  // 107 are left for the path. The zeroed `addr` supplies that terminator.
  if (endpoint->native().size() >= sizeof addr.sun_path)
    return std::unexpected(LineError{
        .step = LineError::Step::endpoint, .os_code = ENAMETOOLONG, .address = *endpoint});
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, endpoint->c_str(), endpoint->native().size());

  const bool wait = connect_limit.count() > 0;
  Socket fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0));
  if (fd.get() < 0) return std::unexpected(system_error(LineError::Step::connect, errno));
  if (wait) {
    // A blocking connect to a Unix socket whose backlog is full waits for
    // room up to the send time-out.
    const std::int64_t ms = connect_limit.count();
    timeval limit{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EINTR) continue;
    // Takes errno before the path copy below, which may allocate and change it.
    LineError error = system_error(LineError::Step::connect, errno);
    error.address = *endpoint;
    return std::unexpected(error);
  }
  if (wait) {
    // The write is bounded by the exchange's deadline, not by this limit.
    timeval none{};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  }
  // Gives up ownership, otherwise the destructor would close the descriptor being returned.
  return fd.release();
}

std::expected<LineReply, LineError> exchange_line(int fd, std::string_view line,
                                                  Clock::time_point deadline,
                                                  std::size_t max_reply) {
  for (std::size_t sent = 0; sent < line.size();) {
    // MSG_DONTWAIT keeps even a blocking socket from waiting here, so waiting happens only in poll
    // under the deadline; MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE.
    const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      return std::unexpected(system_error(LineError::Step::write, errno));
    pollfd p{fd, POLLOUT, 0};
    const int left = ms_left(deadline);
    // Reached only when the socket took nothing, so a line that fits at once is sent even past the
    // deadline, and the time-out is then reported by the read step.
    if (left == 0) return std::unexpected(timed_out(LineError::Step::write));
    if (::poll(&p, 1, left) < 0 && errno != EINTR)
      return std::unexpected(system_error(LineError::Step::write, errno));
  }

  LineReply reply;
  char buf[8192];
  for (;;) {
    const int left = ms_left(deadline);
    if (left == 0) return std::unexpected(timed_out(LineError::Step::read));
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::unexpected(system_error(LineError::Step::read, errno));
    // Back to the top, where `ms_left` decides; that check before each poll also stops a peer that
    // sends byte by byte from stretching the deadline.
    if (ready == 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) return std::unexpected(system_error(LineError::Step::read, errno));
    if (n == 0) return reply;
    const std::string_view got(buf, static_cast<std::size_t>(n));
    const std::size_t lf = got.find('\n');
    // Without a line feed `lf` is npos and the whole chunk is kept; otherwise the bytes after it
    // are dropped.
    reply.line.append(got.substr(0, lf));
    // Tested after the append, so `line` can pass the limit by up to one buffer before the
    // refusal. With a limit of 10, ten bytes pass and eleven fail, even when the line feed came.
    if (reply.line.size() > max_reply)
      return std::unexpected(LineError{.step = LineError::Step::read, .too_long = true});
    if (lf != std::string_view::npos) {
      reply.complete = true;
      return reply;
    }
  }
}

std::expected<LineReply, LineError> exchange_line(const std::filesystem::path& socket_path,
                                                  std::string_view line,
                                                  std::chrono::milliseconds connect_limit,
                                                  std::chrono::milliseconds reply_limit,
                                                  std::size_t max_reply) {
  auto fd = connect_line_socket(socket_path, connect_limit);
  if (!fd) return std::unexpected(fd.error());
  // Closes the connection on success and failure alike; the other overload never closes the
  // descriptor it is given.
  const Socket owned(*fd);
  return exchange_line(owned.get(), line, Clock::now() + reply_limit, max_reply);
}

}  // namespace orv::channel
