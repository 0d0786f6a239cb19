// A stand-in warm worker on a project's `.orv/worker.sock`: it answers each
// request line with a fixed reply line, or, without one, holds the
// connection open without a word until it is destroyed; it keeps the
// request lines it got.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/unix_listener.h"

namespace orv::testing {

class StandInWorker {
 public:
  StandInWorker(const std::filesystem::path& project, std::optional<std::string> reply)
      : reply_(std::move(reply)),
        listener_(project / ".orv" / "worker.sock", 4, [this](int fd) { serve(fd); }) {}

  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // The last request line, empty before the first.
  std::string request() {
    std::lock_guard lock(mu_);
    return requests_.empty() ? std::string() : requests_.back();
  }

 private:
  void serve(int fd) {
    std::string line = read_first_line(fd);
    {
      std::lock_guard lock(mu_);
      requests_.push_back(line);
    }
    if (reply_) {
      ::send(fd, reply_->data(), reply_->size(), MSG_NOSIGNAL);
    } else {
      while (!listener_.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
  }

  std::optional<std::string> reply_;
  std::mutex mu_;
  std::vector<std::string> requests_;
  UnixListener listener_;
};

}  // namespace orv::testing
