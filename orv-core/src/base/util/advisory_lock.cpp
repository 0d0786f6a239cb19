// The advisory lock over the shared flock steps (channel/file_lock), with
// the errors' messages.
#include "util/advisory_lock.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "channel/file_lock.h"
#include "util/text.h"

namespace orv::util {
namespace {

Error system_error(int err, std::string step) {
  return Error(std::strerror(err), err).context(std::move(step));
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
  channel::unlock(fd_);
  ::close(std::exchange(fd_, -1));
}

Result<AdvisoryLock> lock_exclusively(const std::filesystem::path& path,
                                      std::chrono::milliseconds wait) {
  const int fd = channel::open_lock_file(path);
  if (fd < 0) return fail(system_error(errno, "open lock file " + path_text(path)));
  AdvisoryLock lock(fd);
  const int err = channel::lock_exclusive(fd, wait);
  if (err == 0) return lock;
  if (err == EWOULDBLOCK && wait != kWaitForever)
    return fail(Error(fmt::format("timed out after {}ms waiting for the lock at {}", wait.count(),
                                  path_text(path)),
                      EWOULDBLOCK));
  return fail(system_error(err, "lock " + path_text(path)));
}

bool advisory_lock_held(const std::filesystem::path& path) { return channel::lock_held(path); }

}  // namespace orv::util
