// The flush lock; see flush_lock.h.
#include "memory_flush/flush_lock.h"

namespace orv::memory_flush {
namespace fs = std::filesystem;

fs::path flush_lock_path(const fs::path& workspace) { return workspace / ".flush_lock"; }

bool flush_lock_stale(fs::file_time_type modified, fs::file_time_type now) {
  // acquire repeats this limit as stale_at, so the two must change together, or this answer and
  // the takeover disagree.
  return process::pid_lock_stale(modified, now, std::chrono::seconds(120));
}

std::expected<FlushLock, LockRefusal> FlushLock::acquire(const fs::path& path,
                                                         std::chrono::milliseconds refresh_every) {
  process::PidLockOptions options;
  options.name = "flush";
  options.stale_at = std::chrono::seconds(120);
  options.take_over_gone = true;
  options.refresh_every = refresh_every;
  auto lock = process::acquire_pid_lock(path, options);
  // Only kPidLockHeld becomes held. Every other failure, a missing folder included, is reported as
  // lost_race, and the original error is dropped.
  if (!lock)
    return std::unexpected(lock.error().code() == process::kPidLockHeld ? LockRefusal::held
                                                                        : LockRefusal::lost_race);
  // The lock is moved, so the returned value alone owns the file.
  return FlushLock(std::move(*lock));
}

}  // namespace orv::memory_flush
