// The one-daemon-per-project lock: an exclusive advisory lock
// (util/advisory_lock.h) on `.orv/daemon.lock`
// taken before any database is opened, and the daemon's pid written to
// `.orv/daemon.pid` for the lifecycle commands.
//
// The kernel drops the flock when the process ends in any way, so the lock
// never outlives its daemon; the pid and socket files can (a kill, the panic
// exit), and the next daemon overwrites them. A DaemonLock is owned by the
// daemon's main task; it is move-only.
#pragma once

#include <filesystem>

#include "util/advisory_lock.h"
#include "util/error.h"

namespace orv::daemon {

class DaemonLock {
 public:
  DaemonLock(DaemonLock&& other) noexcept = default;
  DaemonLock& operator=(DaemonLock&& other) noexcept;
  DaemonLock(const DaemonLock&) = delete;
  DaemonLock& operator=(const DaemonLock&) = delete;
  ~DaemonLock() { release(); }

  const std::filesystem::path& pid_path() const { return pid_path_; }
  const std::filesystem::path& socket_path() const { return socket_path_; }

  // Removes the pid file and the socket file (errors ignored), then closes
  // the lock file, which frees the lock; the lock file itself stays. Later
  // calls do nothing.
  void release();

 private:
  friend Result<DaemonLock> acquire_lock(const std::filesystem::path& product_dir);
  DaemonLock(std::filesystem::path pid_path, std::filesystem::path socket_path,
             util::AdvisoryLock lock)
      : pid_path_(std::move(pid_path)),
        socket_path_(std::move(socket_path)),
        lock_(std::move(lock)) {}
  std::filesystem::path pid_path_;
  std::filesystem::path socket_path_;
  util::AdvisoryLock lock_;
};

// Takes the lock on the product folder `product_dir` (`<root>/.orv`):
// creates the folder owner-only (a wider existing one is narrowed to 0700),
// opens `daemon.lock` (0600, close-on-exec, never through a link) and locks
// it without waiting,
// then writes the pid through a temporary file and a rename. A lock held by
// another process fails with "daemon already running (lock held): {}" over
// the system's reason; a pid file that cannot be written closes the lock
// and fails with that error.
Result<DaemonLock> acquire_lock(const std::filesystem::path& product_dir);

// Narrows an existing folder to 0700 when group or others have any access
// to it; a folder already owner-only is left alone.
Status tighten_private_dir(const std::filesystem::path& dir);

}  // namespace orv::daemon
