// flock on a lock file: one try, a polled wait with a deadline, or a
// blocking wait; see file_lock.h.
#include "channel/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace orv::channel {
namespace {

// One flock call, repeated when a signal cuts it short; 0 or the errno.
int flock_once(int fd, int operation) {
  for (;;) {
    if (::flock(fd, operation) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

int open_lock_file(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int lock_exclusive(int fd, std::chrono::milliseconds wait, std::chrono::milliseconds step) {
  if (wait == std::chrono::milliseconds::max()) return flock_once(fd, LOCK_EX);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const int err = flock_once(fd, LOCK_EX | LOCK_NB);
    if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return err;
    std::this_thread::sleep_for(step);
  }
}

void unlock(int fd) { ::flock(fd, LOCK_UN); }

bool lock_held(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const int err = flock_once(fd, LOCK_EX | LOCK_NB);
  ::close(fd);  // closing drops a lock the probe got
  return err == EWOULDBLOCK;
}

}  // namespace orv::channel
