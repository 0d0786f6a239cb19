// Pieces the daemon benchmarks share: a Unix-socket connect, a line echo
// server as the socket's baseline, a daemon started in a scratch project, and
// the timing, quantiles and chunk counts of their reports.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace orv::bench {

inline int connect_unix(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// The baseline: accept, read one line, write it back, close; `threads`
// threads accept on the one listener.
class EchoServer {
 public:
  EchoServer(const std::filesystem::path& socket, int threads, int backlog) : socket_(socket) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(fd_, backlog) != 0) {
      std::perror("echo server");
      std::exit(1);
    }
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { serve(); });
  }
  ~EchoServer() {
    stop_ = true;
    for (std::size_t i = 0; i < threads_.size(); ++i) {
      const int fd = connect_unix(socket_);
      if (fd >= 0) ::close(fd);
    }
    for (auto& t : threads_) t.join();
    ::close(fd_);
  }
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

 private:
  void serve() {
    std::string line;
    char buf[8192];
    while (!stop_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      line.clear();
      ssize_t n;
      while ((n = ::recv(c, buf, sizeof(buf), 0)) > 0) {
        line.append(buf, static_cast<std::size_t>(n));
        if (line.find('\n') != std::string::npos) break;
      }
      (void)::send(c, line.data(), line.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }

  std::filesystem::path socket_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// One request as the daemon's clients make it (connect, line, read to the
// close); the reply, or "" on failure.
inline std::string round_trip(const std::filesystem::path& socket, const std::string& line) {
  const int fd = connect_unix(socket);
  if (fd < 0) return {};
  std::string got;
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof(buf), 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return got;
}

// Waits up to a minute for the daemon to answer "status"; false when it
// exited or never answered.
inline bool wait_alive(const std::filesystem::path& socket, pid_t pid) {
  for (int i = 0; i < 1200; ++i) {
    if (round_trip(socket, "{\"cmd\":\"status\"}\n").find("\"ok\":true") != std::string::npos)
      return true;
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Microseconds since `t0`.
inline double us_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// The chunk counts named on the command line from argv[first] on;
// `defaults` when there are none.
inline std::vector<std::size_t> chunk_sizes(int argc, char** argv, int first, std::vector<std::size_t> defaults) {
  std::vector<std::size_t> sizes;
  for (int i = first; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  return sizes.empty() ? defaults : sizes;
}

// The q-quantile (0..1) of the samples.
inline double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))];
}

// `binary daemon start` forked in `project`, its standard error going to
// `err_file`; the child's pid.
inline pid_t fork_daemon(const std::filesystem::path& binary, const std::filesystem::path& project,
                         const std::filesystem::path& err_file) {
  std::fflush(stdout);  // the child must not write the parent's buffered lines
  const pid_t daemon = ::fork();
  if (daemon == 0) {
    if (::chdir(project.c_str()) != 0) ::_exit(127);
    ::setenv("ORV_PROJECT_PATH", project.c_str(), 1);
    ::setenv("HOME", project.c_str(), 1);
    std::freopen("/dev/null", "w", stdout);
    std::freopen(err_file.c_str(), "w", stderr);
    ::execl(binary.c_str(), "orv-core", "daemon", "start", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return daemon;
}

}  // namespace orv::bench
