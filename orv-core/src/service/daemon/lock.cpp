#include "daemon/lock.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "util/atomic_write.h"
#include "project/state_folder.h"
#include "util/private_dir.h"

namespace orv::daemon {

RoleLock& RoleLock::operator=(RoleLock&& other) noexcept {
  if (this != &other) {
    release();
    pid_path_ = std::move(other.pid_path_);
    socket_path_ = std::move(other.socket_path_);
    endpoint_ = std::move(other.endpoint_);
    lock_ = std::move(other.lock_);
  }
  return *this;
}

void RoleLock::release() {
  if (!lock_.held()) return;
  std::error_code ec;
  std::filesystem::remove(pid_path_, ec);
  std::filesystem::remove(socket_path_, ec);
  if (!endpoint_.empty()) std::filesystem::remove(endpoint_, ec);
  lock_.release();
}

Status tighten_private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    return fail(Error(std::strerror(errno)).context(fmt::format("stat {}", dir.string())));
  // A link is the person's own arrangement; its target is not ours to chmod.
  if (!S_ISDIR(st.st_mode)) return {};
  if ((st.st_mode & 077) == 0) return {};
  if (::chmod(dir.c_str(), st.st_mode & 0700) != 0)
    return fail(Error(std::strerror(errno)).context(fmt::format("chmod {}", dir.string())));
  return {};
}

Result<RoleLock> acquire_role_lock(const std::filesystem::path& product_dir, std::string_view role) {
  // The lock's folder is normally the project's state folder, which a first
  // start may be the one to create.
  const std::error_code made = product_dir.filename() == ".orv"
                                   ? project::create_state_folder(product_dir.parent_path())
                                   : util::create_private_dir(product_dir);
  if (std::error_code ec = made)
    return fail(Error(ec.message()).context(fmt::format("create {}", product_dir.string())));
  if (auto tightened = tighten_private_dir(product_dir); !tightened) return fail(tightened.error());

  const std::string name(role);
  auto lock = util::lock_exclusively(product_dir / (name + ".lock"), std::chrono::milliseconds(0));
  if (!lock)
    return fail(fmt::format("{} already running (lock held): {}", role,
                            std::strerror(lock.error().code())));
  // A lock file left by an older build may be wider than the owner's.
  ::fchmod(lock->fd(), 0600);

  auto pid_path = product_dir / (name + ".pid");
  if (auto written = util::write_file_atomically(pid_path, std::to_string(::getpid())); !written)
    return fail(written.error());  // the lock is freed as it goes
  return RoleLock(std::move(pid_path), product_dir / (name + ".sock"), std::move(*lock));
}

Result<DaemonLock> acquire_lock(const std::filesystem::path& product_dir) {
  return acquire_role_lock(product_dir, "daemon");
}

}  // namespace orv::daemon
