// The one-per-project lock of a long-lived role (the daemon, the worker):
// an exclusive advisory lock (util/advisory_lock.h) on `.orv/<role>.lock`
// taken before any database is opened, and the holder's pid written to
// `.orv/<role>.pid` for the lifecycle commands.
//
// The kernel drops the flock when the process ends in any way, so the lock
// never outlives its holder; the pid and socket files can (a kill, the
// panic exit), and the next holder overwrites them. A RoleLock is owned by
// its process's main task; it is move-only.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/advisory_lock.h"
#include "util/error.h"

namespace orv::daemon {

class RoleLock {
 public:
  RoleLock(RoleLock&& other) noexcept = default;
  RoleLock& operator=(RoleLock&& other) noexcept;
  RoleLock(const RoleLock&) = delete;
  RoleLock& operator=(const RoleLock&) = delete;
  ~RoleLock() { release(); }

  const std::filesystem::path& pid_path() const { return pid_path_; }
  const std::filesystem::path& socket_path() const { return socket_path_; }
  // Where the socket was really bound, when that is not socket_path (its
  // short stand-in); removed with the rest.
  void set_endpoint(std::filesystem::path endpoint) { endpoint_ = std::move(endpoint); }

  // Removes the pid file, the socket file and its stand-in (errors
  // ignored), then closes the lock file, which frees the lock; the lock
  // file itself stays. Later calls do nothing.
  void release();

 private:
  friend Result<RoleLock> acquire_role_lock(const std::filesystem::path& product_dir,
                                            std::string_view role);
  RoleLock(std::filesystem::path pid_path, std::filesystem::path socket_path,
           util::AdvisoryLock lock)
      : pid_path_(std::move(pid_path)),
        socket_path_(std::move(socket_path)),
        lock_(std::move(lock)) {}
  std::filesystem::path pid_path_;
  std::filesystem::path socket_path_;
  std::filesystem::path endpoint_;
  util::AdvisoryLock lock_;
};
using DaemonLock = RoleLock;

// Takes the lock of `role` on the product folder `product_dir`
// (`<root>/.orv`): creates the folder owner-only (a wider existing one is
// narrowed to 0700), opens `<role>.lock` (0600, close-on-exec, never
// through a link) and locks it without waiting, then writes the pid to
// `<role>.pid` through a temporary file and a rename. A lock held by
// another process fails with "{role} already running (lock held): {}" over
// the system's reason; a pid file that cannot be written closes the lock
// and fails with that error. The socket path is `<role>.sock`.
Result<RoleLock> acquire_role_lock(const std::filesystem::path& product_dir, std::string_view role);

// The daemon's lock: acquire_role_lock(product_dir, "daemon").
Result<DaemonLock> acquire_lock(const std::filesystem::path& product_dir);

// Narrows an existing folder to 0700 when group or others have any access
// to it; a folder already owner-only is left alone.
Status tighten_private_dir(const std::filesystem::path& dir);

}  // namespace orv::daemon
