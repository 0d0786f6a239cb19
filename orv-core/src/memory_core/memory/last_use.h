// When a model slot was last used: one stamp that any thread may set, read or
// clear.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace orv::memory {

class LastUse {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  void mark() {
    std::lock_guard lock(mu_);
    at_ = std::chrono::steady_clock::now();
  }
  std::optional<Instant> get() const {
    std::lock_guard lock(mu_);
    return at_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    at_.reset();
  }

 private:
  mutable std::mutex mu_;
  std::optional<Instant> at_;  // guarded by mu_
};

}  // namespace orv::memory
