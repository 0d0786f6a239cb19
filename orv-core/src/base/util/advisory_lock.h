// Exclusive advisory locks (flock) on a lock file that stays in place, for
// the writers of a shared file or folder that must take turns.
//
// The kernel drops the lock when its holder ends in any way, SIGKILL
// included, so a killed holder never leaves a lock behind and there is no age
// rule. The lock belongs to the open file: two opens of one file exclude each
// other even inside one process. Lock files are created with mode 0600 and
// never opened through a symbolic link; the caller makes their folder. An
// AdvisoryLock is a move-only value owned by one thread; taking locks is
// thread-safe.
#pragma once

#include <chrono>
#include <filesystem>

#include "util/error.h"

namespace orv::util {

// A wait that ends only when the lock is taken.
inline constexpr std::chrono::milliseconds kWaitForever = std::chrono::milliseconds::max();

class AdvisoryLock {
 public:
  AdvisoryLock() = default;
  AdvisoryLock(AdvisoryLock&& other) noexcept;
  AdvisoryLock& operator=(AdvisoryLock&& other) noexcept;
  AdvisoryLock(const AdvisoryLock&) = delete;
  AdvisoryLock& operator=(const AdvisoryLock&) = delete;
  ~AdvisoryLock() { release(); }

  bool held() const { return fd_ >= 0; }
  // The open lock file (read-write, close-on-exec), for a holder that keeps
  // a note in it; -1 when nothing is held.
  int fd() const { return fd_; }

  // Unlocks and closes the lock file, which stays in place. Later calls do
  // nothing.
  void release();

 private:
  friend Result<AdvisoryLock> lock_exclusively(const std::filesystem::path&,
                                               std::chrono::milliseconds);
  explicit AdvisoryLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Opens the lock file at `path` (created with mode 0600 when missing) and
// takes an exclusive lock on it: one try when `wait` is zero, tries every
// 2 ms until `wait` has passed, or a blocking wait for kWaitForever. Every
// error's code() is the errno of the failed step:
//   "open lock file {path}" over the system's reason;
//   held by another for the whole wait (code EWOULDBLOCK): "timed out after
//   {wait}ms waiting for the lock at {path}";
//   any other refusal: "lock {path}" over the system's reason.
Result<AdvisoryLock> lock_exclusively(const std::filesystem::path& path,
                                      std::chrono::milliseconds wait);

// Whether another open file holds the lock at `path` now. A missing or
// unreadable file is not held; the file is never created and a lock this
// probe gets is dropped at once.
bool advisory_lock_held(const std::filesystem::path& path);

}  // namespace orv::util
