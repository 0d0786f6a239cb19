// A Unix-socket listener for stand-in servers: binds `path`, then hands each
// accepted connection to `serve` on a thread of its own until destroyed.
// `serve` owns the descriptor it is given and should return once `stopping()`
// turns true. Declare it as the last member of the stand-in that uses it, so
// that its thread ends before the state `serve` touches goes away.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace orv::testing {

class UnixListener {
 public:
  UnixListener(const std::filesystem::path& path, int backlog, std::function<void(int)> serve)
      : serve_(std::move(serve)) {
    const std::string p = path.string();
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, p.c_str(), sizeof(addr.sun_path) - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << p;
    EXPECT_EQ(::listen(fd_, backlog), 0);
    thread_ = std::thread([this] {
      while (!stop_) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        serve_(c);
      }
    });
  }
  ~UnixListener() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;

  bool stopping() const { return stop_; }

 private:
  std::function<void(int)> serve_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What `fd` sends up to and with its first line feed, read a byte at a time
// so that nothing after it is taken from the socket.
inline std::string read_first_line(int fd) {
  std::string line;
  char ch;
  while (line.find('\n') == std::string::npos && ::recv(fd, &ch, 1, 0) == 1) line += ch;
  return line;
}

}  // namespace orv::testing
