#include "memory_flush/advisory_lock.h"

#include <unistd.h>

#include <utility>

namespace orv::memory_flush {

AdvisoryLock::AdvisoryLock(AdvisoryLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

AdvisoryLock& AdvisoryLock::operator=(AdvisoryLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void AdvisoryLock::release() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Result<AdvisoryLock> lock_exclusively(const std::filesystem::path&, std::chrono::milliseconds) {
  return fail("not built yet");
}

}  // namespace orv::memory_flush
