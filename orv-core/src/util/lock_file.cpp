// Exclusive creation, polling, and the stale-lock rule.
#include "util/lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "util/text.h"

namespace orv::util {
namespace {

namespace fs = std::filesystem;
using std::chrono::duration_cast;
using std::chrono::seconds;

// A deleted file's inode number can be given to a new file, so device and inode alone could match
// a successor's lock. The modification time, down to nanoseconds, tells them apart.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Whole seconds since the file's last change; nothing when that lies in the
// future (a clock step or a file from another machine).
std::optional<std::int64_t> age_seconds(const struct stat& st) {
  const auto modified = std::chrono::system_clock::time_point(
      duration_cast<std::chrono::system_clock::duration>(seconds(st.st_mtim.tv_sec) +
                                                          std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  const auto now = std::chrono::system_clock::now();
  if (now < modified) return std::nullopt;
  // The cast drops the fraction: a file 30.9 seconds old has age 30, so with the default stale age
  // it counts as stale from 31 full seconds.
  return duration_cast<seconds>(now - modified).count();
}

}  // namespace

// The source is left with -1, so its destructor returns early from release() and does not delete
// the file that now belongs to this object.
LockFile::LockFile(LockFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    // The lock held so far must go before path_ is overwritten, because release() finds the file
    // to delete through path_.
    release();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void LockFile::release() {
  // Clearing fd_ first makes a second call, or the destructor after an explicit release, return at
  // the next line.
  const int fd = std::exchange(fd_, -1);
  if (fd < 0) return;
  struct stat mine {}, there {};
  // Compares the file behind the descriptor with the one now at the path. The descriptor is closed
  // last, since closing it earlier would free the inode for a successor's file and the comparison
  // could match wrongly.
  if (::fstat(fd, &mine) == 0 && ::lstat(path_.c_str(), &there) == 0 &&
      mine.st_dev == there.st_dev && mine.st_ino == there.st_ino) {
    ::unlink(path_.c_str());
  }
  ::close(fd);
}

Result<LockFile> acquire_lock_file(const fs::path& path, const LockFileOptions& options) {
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  for (;;) {
    // O_EXCL makes the check and the creation one step, so of several waiters one gets the
    // descriptor and the others see EEXIST.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      const std::string pid = std::to_string(::getpid()) + "\n";
      // The file's existence is the lock, so a failed write of the process id still leaves it
      // held.
      [[maybe_unused]] const ssize_t ignored = ::write(fd, pid.data(), pid.size());
      return LockFile(path, fd);
    }
    if (errno != EEXIST) {
      return fail(Error(std::strerror(errno)).context("create lock file " + path_text(path)));
    }
    // Tested after the attempt, so even a zero time-out tries once. Sleeps are not shortened to
    // the deadline, so a wait can run over by about one poll.
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(fmt::format("timed out after {}s waiting for {} lock at {}",
                              duration_cast<seconds>(options.timeout).count(), options.name,
                              path_text(path)));
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {  // released in between: try again
      std::this_thread::sleep_for(options.poll);
      continue;
    }
    const auto age = age_seconds(st);
    // An age that is unknown because the file is dated in the future counts as live, so such a
    // lock is waited for and not deleted.
    if (!age || *age <= options.stale_after.count()) {
      std::this_thread::sleep_for(options.poll);
      continue;
    }
    const std::string prefix = options.log_prefix.empty() ? "" : options.log_prefix + " ";
    const std::string line = fmt::format("{}stale lock (age {}s) \u2014 removing\n", prefix, *age);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    // Delete only the file judged stale: if it was replaced meanwhile, the
    // new one belongs to a live writer.
    struct stat again {};
    if (::lstat(path.c_str(), &again) == 0 && same_file(st, again)) ::unlink(path.c_str());
  }
}

}  // namespace orv::util
