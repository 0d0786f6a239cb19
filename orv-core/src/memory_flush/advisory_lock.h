// Short exclusive advisory locks (flock) on a lock file, for the one file
// operation a writer of a shared file does at a time.
//
// The kernel drops the lock when its holder ends in any way, so a killed
// writer never leaves a lock behind. An AdvisoryLock is a move-only value
// owned by one thread; taking locks is thread-safe.
#pragma once

#include <chrono>
#include <filesystem>

#include "util/error.h"

namespace orv::memory_flush {

class AdvisoryLock {
 public:
  AdvisoryLock() = default;
  AdvisoryLock(AdvisoryLock&& other) noexcept;
  AdvisoryLock& operator=(AdvisoryLock&& other) noexcept;
  AdvisoryLock(const AdvisoryLock&) = delete;
  AdvisoryLock& operator=(const AdvisoryLock&) = delete;
  ~AdvisoryLock() { release(); }

  bool held() const { return fd_ >= 0; }
  // Unlocks and closes the lock file (which stays in place). Later calls do
  // nothing.
  void release();

 private:
  friend Result<AdvisoryLock> lock_exclusively(const std::filesystem::path&,
                                               std::chrono::milliseconds);
  explicit AdvisoryLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Opens (creating it with mode 0600 when missing) the lock file at `path`
// and takes an exclusive flock on it, trying again until `timeout` has
// passed. Errors: "open lock file {path}" over the system's reason, or
// "timed out after {N}ms waiting for the lock at {path}".
Result<AdvisoryLock> lock_exclusively(const std::filesystem::path& path,
                                      std::chrono::milliseconds timeout);

}  // namespace orv::memory_flush
