// Exclusive flock on a lock file, polled until a deadline.
#include "memory_flush/advisory_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "util/text.h"

namespace orv::memory_flush {

// The source is left at -1, so its destructor does not close the descriptor now owned here.
AdvisoryLock::AdvisoryLock(AdvisoryLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

AdvisoryLock& AdvisoryLock::operator=(AdvisoryLock&& other) noexcept {
  // Without this check a self-move would release the lock it is meant to keep.
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void AdvisoryLock::release() {
  // Covers default-made, moved-from and already released locks alike.
  if (fd_ < 0) return;
  // The file stays: deleting it would let a waiter lock a fresh inode while
  // another writer still holds the old one.
  ::flock(fd_, LOCK_UN);
  ::close(std::exchange(fd_, -1));
}

Result<AdvisoryLock> lock_exclusively(const std::filesystem::path& path,
                                      std::chrono::milliseconds timeout) {
  int fd = -1;
  do {
    // Each call opens the file anew, and flock belongs to that opening, so two threads of one
    // process exclude each other too. O_CLOEXEC keeps a started program from inheriting the
    // descriptor and with it the lock.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return fail(Error(std::strerror(errno))
                    .context(fmt::format("open lock file {}", util::path_text(path))));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // A blocking flock has no timeout, hence the polling. The deadline is checked after the
    // attempt, so a timeout of 0 still gets one try.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return AdvisoryLock(fd);
    // Saved at once because close may overwrite errno.
    const int err = errno;
    if (err != EWOULDBLOCK && err != EINTR) {
      ::close(fd);
      return fail(Error(std::strerror(err)).context(fmt::format("lock {}", util::path_text(path))));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return fail(fmt::format("timed out after {}ms waiting for the lock at {}", timeout.count(),
                              util::path_text(path)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace orv::memory_flush
