// A node MCP server of the interop folder run over HTTP on loopback for one
// test: started on a free port, its standard error read on a thread of its
// own (for its "listening" line and the lines a fixture notes), killed and
// reaped when the peer goes out of scope. Tests only; not thread-safe apart
// from the reader.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "process/spawn.h"
#include "support/free_port.h"

namespace orv::testing {

class HttpPeer {
 public:
  // Runs `argv` with PORT set to `port` (a free one when 0) and waits up to
  // 20 s for a line on standard error that `listening` matches; its first
  // group, when it has one, is the port. ok() tells whether it came up.
  HttpPeer(std::vector<std::string> argv, const std::string& listening, int port = 0) {
    if (port == 0) port = free_loopback_port();
    port_ = port;
    process::SpawnOptions options;
    options.argv = std::move(argv);
    options.env = {{"PORT", std::to_string(port)}};
    options.in = process::Stdio::null;
    options.out = process::Stdio::null;
    options.err = process::Stdio::pipe;
    options.new_process_group = true;
    auto child = process::spawn(options);
    if (!child) return;
    child_.emplace(std::move(*child));
    const int fd = err_fd_ = child_->take_stderr();
    reader_ = std::thread([this, fd] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard lock(mu_);
        err_.append(buf, static_cast<std::size_t>(n));
      }
    });
    const std::regex pattern(listening);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mu_);
        std::smatch m;
        if (std::regex_search(err_, m, pattern)) {
          if (m.size() > 1 && m[1].matched) port_ = std::stoi(m[1].str());
          up_ = true;
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~HttpPeer() {
    if (child_) {
      ::kill(-child_->pid(), SIGKILL);
      (void)child_->wait();
    }
    if (reader_.joinable()) reader_.join();
    if (err_fd_ >= 0) ::close(err_fd_);
  }
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  bool ok() const { return up_; }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Everything the server wrote to standard error so far.
  std::string stderr_text() {
    std::lock_guard lock(mu_);
    return err_;
  }
  // The lines of standard error that begin with `prefix`, in order; waits
  // up to 2 s for `at_least` of them, since the reader thread may not yet
  // have taken what the server wrote before it answered.
  std::vector<std::string> lines_starting(const std::string& prefix, std::size_t at_least = 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    auto lines = matching(prefix);
    while (lines.size() < at_least && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lines = matching(prefix);
    }
    return lines;
  }

 private:
  std::vector<std::string> matching(const std::string& prefix) {
    std::vector<std::string> out;
    std::string text = stderr_text();
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) break;
      std::string line = text.substr(at, end - at);
      if (line.starts_with(prefix)) out.push_back(line);
      at = end + 1;
    }
    return out;
  }

  std::optional<process::Child> child_;
  std::thread reader_;
  int err_fd_ = -1;
  std::mutex mu_;
  std::string err_;
  int port_ = 0;
  bool up_ = false;
};

}  // namespace orv::testing
