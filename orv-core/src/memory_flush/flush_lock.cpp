// The flush lock; see flush_lock.h.
#include "memory_flush/flush_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace orv::memory_flush {
namespace {
namespace fs = std::filesystem;

std::string own_pid_text() { return std::to_string(::getpid()); }

// The file's whole content, or nothing when it cannot be read. Short: a
// lock file holds a process id.
std::optional<std::string> read_small(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[64];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > 256) break;
  }
  ::close(fd);
  return text;
}

bool holds_own_pid(const fs::path& path) { return read_small(path) == own_pid_text(); }

// Exclusive creation with the process id written into it; false when the
// file could not be created (it exists, or the folder is missing).
bool create_exclusive(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string pid = own_pid_text();
  // A failed write leaves an empty lock file, which still excludes others
  // and goes stale in time; the pass goes on.
  (void)!::write(fd, pid.data(), pid.size());
  ::close(fd);
  return true;
}

}  // namespace

fs::path flush_lock_path(const fs::path& workspace) { return workspace / ".flush_lock"; }

bool flush_lock_stale(fs::file_time_type modified, fs::file_time_type now) {
  if (modified > now) return false;
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - modified);
  return age.count() >= 120;
}

struct FlushLock::State {
  fs::path path;
  std::chrono::milliseconds every;
  std::mutex mu;
  std::condition_variable stop_cv;
  bool stop = false;
  bool released = false;
  std::thread refresher;

  // Keeps the file's time current while it still holds this process's id;
  // a lock taken over by another pass is left to its new holder.
  void refresh_loop() {
    std::unique_lock lock(mu);
    while (!stop_cv.wait_for(lock, every, [&] { return stop; })) {
      if (!holds_own_pid(path)) continue;
      (void)::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
    }
  }
};

FlushLock::FlushLock(std::unique_ptr<State> state) : state_(std::move(state)) {}
FlushLock::FlushLock(FlushLock&& other) noexcept = default;
FlushLock& FlushLock::operator=(FlushLock&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}
FlushLock::~FlushLock() { release(); }

const fs::path& FlushLock::path() const { return state_->path; }

void FlushLock::release() {
  if (!state_ || state_->released) return;
  {
    std::lock_guard lock(state_->mu);
    state_->stop = true;
  }
  state_->stop_cv.notify_all();
  if (state_->refresher.joinable()) state_->refresher.join();
  state_->released = true;
  if (holds_own_pid(state_->path)) {
    std::error_code ec;
    fs::remove(state_->path, ec);
  }
}

std::expected<FlushLock, LockRefusal> FlushLock::acquire(const fs::path& path,
                                                         std::chrono::milliseconds refresh_every) {
  if (!create_exclusive(path)) {
    std::error_code ec;
    const auto modified = fs::last_write_time(path, ec);
    const bool stale = ec || flush_lock_stale(modified, fs::file_time_type::clock::now());
    if (!stale) return std::unexpected(LockRefusal::held);
    fs::remove(path, ec);
    if (!create_exclusive(path)) return std::unexpected(LockRefusal::lost_race);
  }
  auto state = std::make_unique<State>();
  state->path = path;
  state->every = refresh_every;
  State* raw = state.get();
  state->refresher = std::thread([raw] { raw->refresh_loop(); });
  return FlushLock(std::move(state));
}

}  // namespace orv::memory_flush
