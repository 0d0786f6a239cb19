#include "pipe_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "channel/root_rule.h"
#include "channel/socket_endpoint.h"
#include "hook.h"

namespace orv::hook {
namespace {

using Clock = std::chrono::steady_clock;

PipeError system_error(int code) { return PipeError{os_error_text(code), code, false}; }

// Milliseconds left until `deadline`, at least 0.
int ms_left(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Length of the white-space character that begins `s`, 0 for none: ASCII
// white space and the Unicode spaces and line breaks.
std::size_t space_at_front(std::string_view s) {
  if (s.empty()) return 0;
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  static constexpr std::string_view kWide[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
      "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
      "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (std::string_view w : kWide)
    if (s.starts_with(w)) return w.size();
  return 0;
}

std::size_t space_at_back(std::string_view s) {
  if (s.empty()) return 0;
  const unsigned char c = static_cast<unsigned char>(s.back());
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (std::size_t len : {2u, 3u})
    if (s.size() >= len && space_at_front(s.substr(s.size() - len)) == len) return len;
  return 0;
}

std::string_view trim_unicode(std::string_view s) {
  while (std::size_t n = space_at_front(s)) s.remove_prefix(n);
  while (std::size_t n = space_at_back(s)) s.remove_suffix(n);
  return s;
}

}  // namespace

std::expected<std::filesystem::path, std::string> project_root() {
  const channel::RootInputs inputs = channel::current_root_inputs();
  const channel::RootFinding found = channel::find_project_root(inputs);
  // Unreadable when the rule looked: the look-up's own error text.
  if (found.source == channel::RootFinding::Source::WorkingFolder && inputs.working.empty())
    return current_folder();
  return found.root;
}

bool make_state_folder(const std::filesystem::path& state) {
  std::error_code ec;
  const bool existed = std::filesystem::symlink_status(state, ec).type() != std::filesystem::file_type::not_found;
  if (!make_private_dirs(state)) return false;
  if (!existed && state.filename() == ".orv") channel::write_state_folder_ignore(state);
  return true;
}

std::filesystem::path orv_dir(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::exists(folder / ".orv", ec)) return folder / ".orv";
  if (std::filesystem::exists(folder / ".qo", ec)) return folder / ".qo";
  return folder / ".orv";
}

std::expected<int, PipeError> pipe_connect(const std::filesystem::path& socket_path) {
  auto endpoint = channel::socket_endpoint(socket_path);
  if (!endpoint) return std::unexpected(PipeError{endpoint.error()});
  sockaddr_un addr{};
  if (endpoint->native().size() >= sizeof addr.sun_path) return std::unexpected(system_error(ENAMETOOLONG));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, endpoint->c_str(), endpoint->native().size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(system_error(errno));
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int code = errno;
    ::close(fd);
    return std::unexpected(system_error(code));
  }
  return fd;
}

std::expected<nlohmann::json, PipeError> pipe_exchange(const std::filesystem::path& socket_path,
                                                       const nlohmann::json& request,
                                                       unsigned read_limit_secs) {
  auto connected = pipe_connect(socket_path);
  if (!connected) return std::unexpected(connected.error());
  const int fd = *connected;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const auto deadline = Clock::now() + std::chrono::seconds(read_limit_secs);
  const PipeError timed_out{os_error_text(ETIMEDOUT), ETIMEDOUT, true};

  const std::string line = request.dump() + "\n";
  for (std::size_t sent = 0; sent < line.size();) {
    const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return std::unexpected(system_error(errno));
    pollfd p{fd, POLLOUT, 0};
    const int left = ms_left(deadline);
    if (left == 0 || ::poll(&p, 1, left) == 0) return std::unexpected(timed_out);
  }

  std::string reply;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      const void* lf = std::memchr(buf, '\n', static_cast<std::size_t>(n));
      const std::size_t take =
          lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - buf) + 1 : static_cast<std::size_t>(n);
      reply.append(buf, take);
      if (lf) break;
      continue;
    }
    if (n == 0) break;  // closed before a line feed: what came is the line
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return std::unexpected(system_error(errno));
    pollfd p{fd, POLLIN, 0};
    const int left = ms_left(deadline);
    if (left == 0) return std::unexpected(timed_out);
    const int ready = ::poll(&p, 1, left);
    if (ready < 0 && errno != EINTR) return std::unexpected(system_error(errno));
    if (ready == 0) return std::unexpected(timed_out);
  }
  if (!is_utf8(reply)) return std::unexpected(PipeError{"stream did not contain valid UTF-8"});
  const std::string_view text = trim_unicode(reply);
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(PipeError{e.what()});
  }
}

std::string failure_reason(const PipeError& error) {
  if (error.timed_out) return "timeout";
  switch (error.os_code) {
    case ENOENT:
    case ENOTDIR:
      return "no-socket";
    case ECONNREFUSED:
      return "conn-refused";
    case EAGAIN:
    case ETIMEDOUT:
      return "timeout";
    case EPIPE:
    case ECONNRESET:
      return "conn-dropped";
    default:
      return "daemon-error";
  }
}

}  // namespace orv::hook
