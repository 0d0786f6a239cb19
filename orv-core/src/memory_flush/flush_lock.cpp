// The flush lock; see flush_lock.h.
#include "memory_flush/flush_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "process/proc_stat.h"
#include "util/atomic_write.h"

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

// Exclusive creation of the file, holding the process id from its first
// moment (written aside and linked into place), so no reader ever finds it
// empty; false when it could not be made (it exists, or the folder is
// missing).
bool create_exclusive(const fs::path& path) {
  auto made = util::create_file_atomically(path, own_pid_text());
  return made && *made;
}

// The holder's process id, when the file holds one.
std::optional<pid_t> holder_of(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->size() > 9) return std::nullopt;
  if (text->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const long pid = std::stol(*text);
  return pid > 0 ? std::optional<pid_t>(static_cast<pid_t>(pid)) : std::nullopt;
}

std::string without_deleted(std::string text) {
  constexpr std::string_view suffix = " (deleted)";
  if (text.ends_with(suffix)) text.resize(text.size() - suffix.size());
  return text;
}

// Whether `pid` runs orv-core: this build, or any orv-core build (one
// replaced on disk since it started included).
bool runs_orv_core(pid_t pid) {
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  struct stat theirs {};
  struct stat ours {};
  if (::stat(exe.c_str(), &theirs) == 0 && ::stat("/proc/self/exe", &ours) == 0 &&
      theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino)
    return true;
  std::error_code ec;
  const fs::path link = fs::read_symlink(exe, ec);
  if (ec) return true;  // unreadable: it may be ours, so the clock decides
  return fs::path(without_deleted(link.native())).filename() == "orv-core";
}

// A holder that cannot be working a pass: its process is gone (or a zombie),
// belongs to another user, or is another program under a reused id. This
// process itself always may be (another thread's pass).
bool holder_gone(pid_t pid) {
  if (pid == ::getpid()) return false;
  const auto stat = process::read_proc_stat(static_cast<std::uint32_t>(pid));
  if (!stat || stat->state == 'Z' || stat->state == 'X' || stat->state == 'x') return true;
  struct stat proc {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &proc) != 0) return true;
  if (proc.st_uid != ::geteuid()) return true;
  return !runs_orv_core(pid);
}

// Whether an existing lock file may be taken over: its holder is gone, or
// (a live holder, or no readable id) it is stale by its time.
bool takeable(const fs::path& path) {
  if (const auto pid = holder_of(read_small(path)); pid && holder_gone(*pid)) return true;
  std::error_code ec;
  const auto modified = fs::last_write_time(path, ec);
  return ec || flush_lock_stale(modified, fs::file_time_type::clock::now());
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
    if (!takeable(path)) return std::unexpected(LockRefusal::held);
    std::error_code ec;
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
