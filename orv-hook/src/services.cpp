// The services check of a session start: when the local web services do
// not answer /health on loopback, the install's `start-orv.sh` is started
// in the background, at most once a minute, and the context block says so.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "channel/detached_launch.h"
#include "commands.h"
#include "env_text.h"
#include "launch.h"

namespace orv::hook {
namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kDefaultPort = 8765;
constexpr auto kCooldown = std::chrono::seconds(60);

// WEB_PORT as a decimal port ("+" allowed, blanks around it), else 8765.
std::uint16_t web_port() {
  const auto value = env_text("WEB_PORT");
  if (!value) return kDefaultPort;
  std::string_view digits = trim_white(*value);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return kDefaultPort;
  unsigned long port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefaultPort;
    port = port * 10 + static_cast<unsigned>(c - '0');
    if (port > 65535) return kDefaultPort;
  }
  return static_cast<std::uint16_t>(port);
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// GET /health on 127.0.0.1:`port`: up when the status line says 2xx.
bool services_up(std::uint16_t port) {
  Fd sock{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  if (sock.fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return false;
    pollfd p{sock.fd, POLLOUT, 0};
    if (::poll(&p, 1, 2000) != 1) return false;
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return false;
  }
  (void)::fcntl(sock.fd, F_SETFL, ::fcntl(sock.fd, F_GETFL) & ~O_NONBLOCK);
  const timeval read_limit{5, 0}, write_limit{2, 0};
  (void)::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &read_limit, sizeof read_limit);
  (void)::setsockopt(sock.fd, SOL_SOCKET, SO_SNDTIMEO, &write_limit, sizeof write_limit);

  constexpr std::string_view kRequest =
      "GET /health HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  for (std::size_t sent = 0; sent < kRequest.size();) {
    const ssize_t n = ::send(sock.fd, kRequest.data() + sent, kRequest.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  char buf[64];
  std::size_t got = 0;
  while (got < sizeof buf) {
    const ssize_t n = ::recv(sock.fd, buf + got, sizeof buf - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (std::string_view(buf, got).find("\r\n") != std::string_view::npos) break;
  }
  const std::string_view answer(buf, got);
  return got >= 10 && (answer.starts_with("HTTP/1.1 2") || answer.starts_with("HTTP/1.0 2"));
}

// `dir`, made when missing (0700); an error unless it is a real folder of
// this user.
std::expected<fs::path, std::string> own_folder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("creating " + dir.string() + ": " + os_error_text(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    return std::unexpected(dir.string() + ": " + os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) return std::unexpected(dir.string() + " belongs to another user");
  return dir;
}

// The per-user folder of the cooldown file and the services log:
// $XDG_RUNTIME_DIR/orv when the runtime folder is this user's own 0700
// folder, else orv-<uid> in the system's temporary folder. A shared
// temporary folder is never written into directly, where another user
// could plant a link or hold the names.
std::expected<fs::path, std::string> user_folder() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
    const fs::path runtime(xdg);
    struct stat st {};
    if (runtime.is_absolute() && ::lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700)
      return own_folder(runtime / "orv");
  }
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return own_folder(tmp / ("orv-" + std::to_string(::geteuid())));
}

fs::path autostart_lock(const fs::path& folder) { return folder / "orv-autostart.lock"; }

// True while the last attempt, the cooldown file's modification time, is
// less than a minute old (or lies in the future).
bool within_cooldown(const fs::path& lock) {
  struct stat st {};
  if (::lstat(lock.c_str(), &st) != 0) return false;
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return std::chrono::system_clock::now() - modified < kCooldown;
}

// Creates or empties the cooldown file and sets its time to now.
void mark_attempt(const fs::path& lock) {
  const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  (void)::futimens(fd, nullptr);
  ::close(fd);
}

}  // namespace

void cmd_startup(const fs::path& project, std::string& text) {
  if (services_up(web_port())) return;
  auto folder = user_folder();
  if (!folder) {
    debug_line("[orv-hook] autostart skipped \u2014 " + folder.error());
    return;
  }
  const fs::path lock = autostart_lock(*folder);
  if (within_cooldown(lock)) {
    debug_line("[orv-hook] autostart skipped \u2014 recent attempt within cooldown");
    return;
  }
  auto install = install_folder();
  if (!install) return;
  const fs::path script = *install / "start-orv.sh";
  std::error_code ec;
  if (fs::symlink_status(script, ec).type() == fs::file_type::not_found) return;
  if (auto refused = launch_refusal(script)) {
    debug_line("[orv-hook] not starting " + script.string() + ": " + *refused);
    return;
  }

  mark_attempt(lock);
  const fs::path log = *folder / "qo-services-autostart.log";
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  auto started = channel::launch_detached(channel::DetachedLaunch{.argv = {"bash", script.string()},
                                                                 .search_path = true,
                                                                 .cwd = project,
                                                                 .in_fd = STDIN_FILENO,
                                                                 .out_fd = out,
                                                                 .err_fd = out});
  if (out >= 0) ::close(out);
  if (!started) {
    debug_line("[orv-hook] failed to spawn start-orv.sh");
    return;
  }
  text += "\n\n## orv Services\nServices not detected \u2014 starting in background (log: " +
          log.string() + ")\n";
}

}  // namespace orv::hook
