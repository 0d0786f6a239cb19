#include "daemon/lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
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

DaemonLock::DaemonLock(DaemonLock&& other) noexcept
    : pid_path_(std::move(other.pid_path_)),
      socket_path_(std::move(other.socket_path_)),
      fd_(std::exchange(other.fd_, -1)) {}

DaemonLock& DaemonLock::operator=(DaemonLock&& other) noexcept {
  if (this != &other) {
    release();
    pid_path_ = std::move(other.pid_path_);
    socket_path_ = std::move(other.socket_path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void DaemonLock::release() {
  if (fd_ < 0) return;
  std::error_code ec;
  std::filesystem::remove(pid_path_, ec);
  std::filesystem::remove(socket_path_, ec);
  ::close(fd_);
  fd_ = -1;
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

Result<DaemonLock> acquire_lock(const std::filesystem::path& product_dir) {
  // The lock's folder is normally the project's state folder, which a first
  // daemon start may be the one to create.
  const std::error_code made = product_dir.filename() == ".orv"
                                   ? project::create_state_folder(product_dir.parent_path())
                                   : util::create_private_dir(product_dir);
  if (std::error_code ec = made)
    return fail(Error(ec.message()).context(fmt::format("create {}", product_dir.string())));
  if (auto tightened = tighten_private_dir(product_dir); !tightened) return fail(tightened.error());

  const auto lock_path = product_dir / "daemon.lock";
  int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return fail(fmt::format("daemon already running (lock held): {}", std::strerror(errno)));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    return fail(fmt::format("daemon already running (lock held): {}", std::strerror(err)));
  }
  // A lock file left by an older build may be wider than the owner's.
  ::fchmod(fd, 0600);

  auto pid_path = product_dir / "daemon.pid";
  if (auto written = util::write_file_atomically(pid_path, std::to_string(::getpid())); !written) {
    ::close(fd);
    return fail(written.error());
  }
  return DaemonLock(std::move(pid_path), product_dir / "daemon.sock", fd);
}

}  // namespace orv::daemon
