// flock on a lock file: one try, a polled wait with a deadline, or a
// blocking wait.
#include "util/advisory_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "util/text.h"

namespace orv::util {
namespace {

Error system_error(int err, std::string step) {
  return Error(std::strerror(err), err).context(std::move(step));
}

// One flock call, repeated when a signal cuts it short; 0 or the errno.
int flock_once(int fd, int operation) {
  for (;;) {
    if (::flock(fd, operation) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

AdvisoryLock::AdvisoryLock(AdvisoryLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

AdvisoryLock& AdvisoryLock::operator=(AdvisoryLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void AdvisoryLock::release() {
  if (fd_ < 0) return;
  // The file stays: deleting it would let a waiter lock a fresh inode while
  // another holder still has the old one.
  ::flock(fd_, LOCK_UN);
  ::close(std::exchange(fd_, -1));
}

Result<AdvisoryLock> lock_exclusively(const std::filesystem::path& path,
                                      std::chrono::milliseconds wait) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(system_error(errno, "open lock file " + path_text(path)));
  AdvisoryLock lock(fd);
  if (wait == kWaitForever) {
    if (const int err = flock_once(fd, LOCK_EX); err != 0)
      return fail(system_error(err, "lock " + path_text(path)));
    return lock;
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const int err = flock_once(fd, LOCK_EX | LOCK_NB);
    if (err == 0) return lock;
    if (err != EWOULDBLOCK) return fail(system_error(err, "lock " + path_text(path)));
    if (std::chrono::steady_clock::now() >= deadline)
      return fail(Error(fmt::format("timed out after {}ms waiting for the lock at {}", wait.count(),
                                    path_text(path)),
                        EWOULDBLOCK));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool advisory_lock_held(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const int err = flock_once(fd, LOCK_EX | LOCK_NB);
  ::close(fd);  // closing drops a lock the probe got
  return err == EWOULDBLOCK;
}

}  // namespace orv::util
