// The flush lock: a file in the workspace that exists while one flush pass
// works, so that passes of every process on one workspace (the daemon, the
// command line) run one at a time. It is a pid-file lock
// (process/pid_lock.h) with these settings.
//
// The file is created exclusively and holds its holder's process id in
// decimal, without a line break. A file whose holder cannot be working a
// pass is taken over at once: no such process (or a zombie), another user's
// process, or a live process that is not orv-core (the id was reused); a
// killed pass leaves its file behind, and nothing else would clear it for
// two minutes. While it is held, a refresher thread sets its modification
// time every `refresh_every` (30 s), so a pass that waits long on the LLM is
// never judged stale. A file of a live holder (or without a readable id)
// whose modification time is 120 whole seconds or more in the past is stale
// and is taken over (119 s is still held; a time in the future is held). This
// process's own id counts as a live holder. Release removes the file only
// while it still holds this process's id, so a pass that lost its lock
// never deletes its successor's.
//
// A FlushLock is a move-only value; its refresher runs on a thread of its
// own until release. Acquiring is safe from any thread.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <utility>

#include "process/pid_lock.h"

namespace orv::memory_flush {

// The lock file of a workspace folder: <workspace>/.flush_lock.
std::filesystem::path flush_lock_path(const std::filesystem::path& workspace);

// Whether a lock file last modified at `modified` is stale at `now`: 120
// whole seconds or more in the past.
bool flush_lock_stale(std::filesystem::file_time_type modified,
                      std::filesystem::file_time_type now);

// Why a lock was not taken.
enum class LockRefusal {
  held,       // another pass holds a fresh lock
  lost_race,  // the file stayed in the way after the stale retry (or could not be made)
};

class FlushLock {
 public:
  const std::filesystem::path& path() const { return lock_.path(); }

  // Stops the refresher and removes the file when it still holds this
  // process's id. Later calls do nothing.
  void release() { lock_.release(); }

  // Takes the lock at `path`: exclusive creation; when the file exists and
  // its holder is gone or it is stale (or its metadata cannot be read), one
  // removal and one more creation.
  static std::expected<FlushLock, LockRefusal> acquire(
      const std::filesystem::path& path,
      std::chrono::milliseconds refresh_every = std::chrono::seconds(30));

 private:
  explicit FlushLock(process::PidLock lock) : lock_(std::move(lock)) {}
  process::PidLock lock_;
};

}  // namespace orv::memory_flush
