// Exclusive creation, the holder and stale-lock rules, the refresher.
#include "process/pid_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "process/proc_stat.h"
#include "util/atomic_write.h"
#include "util/text.h"

namespace orv::process {
namespace {

namespace fs = std::filesystem;
using std::chrono::duration_cast;
using std::chrono::seconds;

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

// The holder's process id, when the file holds one in the form written.
std::optional<pid_t> holder_of(std::optional<std::string> text, bool line_break) {
  if (!text) return std::nullopt;
  if (line_break) {
    if (!text->ends_with('\n')) return std::nullopt;
    text->pop_back();
  }
  if (text->empty() || text->size() > 9) return std::nullopt;
  if (text->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const long pid = std::stol(*text);
  return pid > 0 ? std::optional<pid_t>(static_cast<pid_t>(pid)) : std::nullopt;
}

// Whether `pid` runs orv-core: this build, or any orv-core build (one
// replaced on disk since it started included).
bool runs_orv_core(pid_t pid) {
  const auto id = static_cast<std::uint32_t>(pid);
  if (runs_own_executable(id)) return true;
  const auto exe = executable_of(id);
  if (!exe) return true;  // unreadable: it may be ours, so the clock decides
  return exe->filename() == "orv-core";
}

// A holder that cannot be working: its process is gone (or a zombie),
// belongs to another user, or is another program under a reused id. This
// process itself always may be (another thread's holder).
bool holder_gone(pid_t pid) {
  if (pid == ::getpid()) return false;
  if (!process_running(static_cast<std::uint32_t>(pid))) return true;
  struct stat proc {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &proc) != 0) return true;
  if (proc.st_uid != ::geteuid()) return true;
  return !runs_orv_core(pid);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Whole seconds since the file's last change; nothing when that lies in the
// future (a clock step or a file from another machine).
std::optional<std::int64_t> age_seconds(const struct stat& st) {
  const auto modified =
      std::chrono::system_clock::time_point(duration_cast<std::chrono::system_clock::duration>(
          seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  const auto now = std::chrono::system_clock::now();
  if (now < modified) return std::nullopt;
  return duration_cast<seconds>(now - modified).count();
}

}  // namespace

bool pid_lock_stale(fs::file_time_type modified, fs::file_time_type now, seconds stale_at) {
  if (modified > now) return false;
  return duration_cast<seconds>(now - modified).count() >= stale_at.count();
}

struct PidLock::State {
  fs::path path;
  std::string text;  // what the file holds while it is ours
  // The created file stays open while held, so its inode cannot be reused
  // by a successor's file and "still ours" can be told apart.
  int fd = -1;
  std::optional<std::chrono::milliseconds> every;
  std::mutex mu;
  std::condition_variable stop_cv;
  bool stop = false;
  bool released = false;
  std::thread refresher;

  bool still_ours() const {
    struct stat mine {
    }, there{};
    return fd >= 0 && ::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &there) == 0 &&
           mine.st_dev == there.st_dev && mine.st_ino == there.st_ino && read_small(path) == text;
  }

  // Keeps the file's time current while it is ours; a lock taken over by
  // another holder is left to it.
  void refresh_loop() {
    std::unique_lock lock(mu);
    while (!stop_cv.wait_for(lock, *every, [&] { return stop; })) {
      // Through our own descriptor: a holder that took the lock over in
      // between has a file of its own, which this never touches.
      if (still_ours()) (void)::futimens(fd, nullptr);
    }
  }
};

PidLock::PidLock(std::unique_ptr<State> state) : state_(std::move(state)) {}
PidLock::PidLock(PidLock&& other) noexcept = default;
PidLock& PidLock::operator=(PidLock&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}
PidLock::~PidLock() { release(); }

const fs::path& PidLock::path() const { return state_->path; }

void PidLock::release() {
  if (!state_ || state_->released) return;
  {
    std::lock_guard lock(state_->mu);
    state_->stop = true;
  }
  state_->stop_cv.notify_all();
  if (state_->refresher.joinable()) state_->refresher.join();
  state_->released = true;
  if (state_->still_ours()) ::unlink(state_->path.c_str());
  if (state_->fd >= 0) ::close(std::exchange(state_->fd, -1));
}

Result<PidLock> acquire_pid_lock(const fs::path& path, const PidLockOptions& options) {
  std::string text = std::to_string(::getpid());
  if (options.line_break) text += '\n';
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool took_over = false;
  for (;;) {
    auto made = util::create_file_atomically(path, text);
    if (!made) {
      const Error& e = made.error();
      return fail(Error(e.causes().empty() ? e.message() : e.causes().back())
                      .context("create lock file " + util::path_text(path)));
    }
    if (*made) {
      auto state = std::make_unique<PidLock::State>();
      state->path = path;
      state->text = std::move(text);
      state->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      state->every = options.refresh_every;
      if (state->every) {
        PidLock::State* raw = state.get();
        state->refresher = std::thread([raw] { raw->refresh_loop(); });
      }
      return PidLock(std::move(state));
    }

    struct stat st {};
    const bool present = ::lstat(path.c_str(), &st) == 0;
    bool takeable = true;  // a file gone in between: just try again
    std::optional<std::int64_t> stale_age;
    if (present) {
      const auto holder = holder_of(read_small(path), options.line_break);
      const bool gone = options.take_over_gone && holder && holder_gone(*holder);
      const auto age = age_seconds(st);
      if (!gone && age && *age >= options.stale_at.count()) stale_age = age;
      takeable = gone || stale_age.has_value();
    }
    const bool ended = std::chrono::steady_clock::now() >= deadline;
    if (!takeable || (took_over && ended)) {
      if (ended)
        return fail(Error(fmt::format("timed out after {}s waiting for {} lock at {}",
                                      duration_cast<seconds>(options.timeout).count(), options.name,
                                      util::path_text(path)),
                          took_over ? kPidLockLostRace : kPidLockHeld));
      std::this_thread::sleep_for(options.poll);
      continue;
    }
    took_over = true;
    if (!present) continue;
    if (stale_age && options.log_prefix) {
      const std::string prefix = options.log_prefix->empty() ? "" : *options.log_prefix + " ";
      const std::string line =
          fmt::format("{}stale lock (age {}s) \u2014 removing\n", prefix, *stale_age);
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    }
    // Delete only the file judged takeable: if it was replaced meanwhile,
    // the new one belongs to a live holder.
    struct stat again {};
    if (::lstat(path.c_str(), &again) == 0 && same_file(st, again)) ::unlink(path.c_str());
  }
}

}  // namespace orv::process
