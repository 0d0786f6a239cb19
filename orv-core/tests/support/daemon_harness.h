// Running the built orv-core as a daemon in a temporary project, and
// talking to it over its Unix socket, for the end-to-end tests of the
// daemon. Each DaemonProcess owns its child: the destructor kills and reaps
// a daemon the test left running.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "process/spawn.h"
#include "support/orv_spawn.h"
#include "support/socket_io.h"

namespace orv::testing {

using namespace std::chrono_literals;

// Polls `done` every 20 ms until it holds or `limit` passes.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// How many descriptors the process has open, leaving out those whose
// target starts with `except` when it is given; -1 when /proc cannot say.
inline int open_fd_count(pid_t pid, std::string_view except = {}) {
  std::error_code ec;
  int n = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    if (!except.empty()) {
      std::error_code link_ec;
      if (std::filesystem::read_symlink(it->path(), link_ec).string().starts_with(except)) continue;
    }
    ++n;
  }
  return ec ? -1 : n;
}

// How many of the process's descriptors are sockets; -1 when /proc cannot say.
inline int open_socket_count(pid_t pid) {
  std::error_code ec;
  int n = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(it->path(), link_ec).string().starts_with("socket:")) ++n;
  }
  return ec ? -1 : n;
}

// What each open descriptor of the process points at, one "fd -> target"
// a line, for the message of a failed count.
inline std::string open_fd_targets(pid_t pid) {
  std::error_code ec;
  std::string out;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    const auto target = std::filesystem::read_symlink(it->path(), link_ec);
    out += it->path().filename().string() + " -> " + (link_ec ? std::string("?") : target.string()) + "\n";
  }
  return out;
}

// A connected Unix stream socket, or -1.
inline int connect_unix(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof(addr.sun_path)) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request: `bytes` sent as they are, then what the daemon answered
// before it closed the connection ("" when it closed without a word);
// nothing when it could not be reached or kept the connection open.
inline std::optional<std::string> exchange_raw(const std::filesystem::path& socket,
                                               std::string_view bytes,
                                               std::chrono::milliseconds limit = 10s) {
  const int fd = connect_unix(socket);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> reply;
  if (send_all(fd, bytes)) reply = read_to_close(fd, limit);
  ::close(fd);
  return reply;
}

// The built orv-core running as `daemon start` (or other arguments) with
// its standard error collected.
class DaemonProcess {
 public:
  DaemonProcess(const std::filesystem::path& root,
                std::vector<std::string> args = {"daemon", "start"},
                std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    RunOptions options = in_project(root);
    for (auto& e : env) options.env.push_back(std::move(e));
    process::SpawnOptions spawn = orv_spawn_options(args, options);
    spawn.out = process::Stdio::null;
    auto child = process::spawn(spawn);
    if (!child) return;
    child_.emplace(std::move(*child));
    const int err = child_->take_stderr();
    reader_ = std::thread([this, err] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(err, buf, sizeof(buf))) > 0) {
        std::lock_guard lock(mutex_);
        err_.append(buf, static_cast<std::size_t>(n));
      }
      ::close(err);
    });
  }
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;
  ~DaemonProcess() {
    if (child_ && !exit_code_) {
      (void)child_->kill(SIGKILL);
      (void)child_->wait();
    }
    if (reader_.joinable()) reader_.join();
  }

  bool started() const { return child_.has_value(); }
  pid_t pid() const { return child_ ? child_->pid() : -1; }

  std::string stderr_text() const {
    std::lock_guard lock(mutex_);
    return err_;
  }
  bool wait_stderr(std::string_view text, std::chrono::milliseconds limit = 30s) const {
    return wait_until([&] { return stderr_text().find(text) != std::string::npos; }, limit);
  }

  void signal(int sig) {
    if (child_) (void)child_->kill(sig);
  }
  // The exit code once the process ended within `limit`; nothing before.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 30s) {
    if (!child_) return std::nullopt;
    if (exit_code_) return exit_code_;
    wait_until(
        [&] {
          auto done = child_->try_wait();
          if (done && *done) exit_code_ = (*done)->code;
          return exit_code_.has_value();
        },
        limit);
    if (exit_code_ && reader_.joinable()) reader_.join();
    return exit_code_;
  }

  // Whether the daemon answers a "status" line on `socket` within `limit`;
  // gives up early should it end first.
  bool wait_answering(const std::filesystem::path& socket, std::chrono::milliseconds limit = 60s) {
    auto answers = [&] {
      auto r = exchange_raw(socket, "{\"cmd\":\"status\"}\n", 10s);
      return r && !r->empty();
    };
    wait_until([&] { return wait_exit(0ms).has_value() || answers(); }, limit);
    return answers();
  }

 private:
  std::optional<process::Child> child_;
  std::optional<int> exit_code_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string err_;
};

}  // namespace orv::testing
