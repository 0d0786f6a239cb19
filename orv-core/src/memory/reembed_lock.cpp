// The pass lock on flock: held while the holder's descriptor is open.
#include "memory/reembed_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

namespace orv::memory::reembed {

// The source is left with -1, so only one object ever unlocks and closes the descriptor.
PassLock::PassLock(PassLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PassLock& PassLock::operator=(PassLock&& other) noexcept {
  if (this != &other) {
    // Gives up the lock already held first; overwriting fd_ would leak that descriptor and keep
    // its lock.
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void PassLock::release() {
  if (fd_ < 0) return;
  // The file stays: deleting it would let a waiter lock a fresh inode while
  // another still holds the old one.
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

Result<PassLock> take_pass_lock(const std::filesystem::path& folder) {
  const std::filesystem::path dir = folder / ".orv";
  std::error_code ec;
  // An error here is not checked, because the open below fails and reports it when the folder is
  // missing.
  std::filesystem::create_directories(dir, ec);
  const std::filesystem::path path = dir / kPassLockName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return fail(Error(std::strerror(errno)).context(fmt::format("open {}", path.string())));
  // LOCK_NB makes a held lock fail at once instead of waiting for the other pass.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved before pread and close, which may overwrite errno.
    const int err = errno;
    std::string holder(32, '\0');
    const ssize_t n = ::pread(fd, holder.data(), holder.size(), 0);
    holder.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\0')) holder.pop_back();
    ::close(fd);
    if (err != EWOULDBLOCK)
      return fail(Error(std::strerror(err)).context(fmt::format("lock {}", path.string())));
    return fail(fmt::format(
        "another mem reembed pass is running on this memory.db (pid {}); try again when it "
        "has finished",
        holder.empty() ? "unknown" : holder));
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Emptied first so that a shorter pid leaves no old digits: "99\n" over "12345\n" would
  // otherwise read "99\n45\n". A failed write is ignored, since the lock itself does not depend on
  // the text.
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
  return PassLock(fd);
}

}  // namespace orv::memory::reembed
