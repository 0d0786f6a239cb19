// Taking, renewing and dropping the janitor lock.
#include "memory_janitor/lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "util/advisory_lock.h"
#include "util/atomic_write.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::memory_janitor {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// Holders of the turn keep it for a few system calls; the wait only rides
// out a busy moment and is no wait for the janitor lock itself.
constexpr std::chrono::milliseconds kTurnWait{5000};

// Appends to the file name itself, so the turn file sits beside the lock; the / operator would
// place it beneath the lock file instead.
fs::path turn_path(const fs::path& lock) {
  fs::path p = lock;
  p += ".turn";
  return p;
}

Result<util::AdvisoryLock> take_turn(const fs::path& lock) {
  return util::lock_exclusively(turn_path(lock), kTurnWait);
}

// The nanoseconds are kept because acquire compares this time with a clock that has fractions of a
// second.
system_clock::time_point modified_at(const struct stat& st) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

Error in_acquire(Error e) { return e.context("acquire janitor lock"); }

}  // namespace

fs::path lock_path(const fs::path& root) { return root / ".orv" / ".janitor_lock"; }

// Empty or non-numeric text yields no id and so counts as undecided, which leaves acquire to
// decide by age.
bool lock_holder_stale(const fs::path& path) {
  auto text = util::read_file(path);
  if (!text) return false;
  const auto id = util::parse_u64(util::trim(*text));
  return id && *id == 0;
}

JanitorLock::JanitorLock(JanitorLock&& other) noexcept
    : path_(std::move(other.path_)),
      text_(std::move(other.text_)),
      fd_(std::exchange(other.fd_, -1)) {}

JanitorLock& JanitorLock::operator=(JanitorLock&& other) noexcept {
  if (this != &other) {
    // Must run before the members are overwritten: it needs the old path, text and descriptor to
    // find and remove the file held so far.
    release();
    path_ = std::move(other.path_);
    text_ = std::move(other.text_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

JanitorLock::~JanitorLock() { release(); }

bool JanitorLock::still_ours() const {
  struct stat mine {}, there{};
  if (fd_ < 0 || ::fstat(fd_, &mine) != 0 || ::lstat(path_.c_str(), &there) != 0) return false;
  // The open descriptor keeps the inode from being reused, so equal device and inode numbers mean
  // the path still names the created file.
  if (mine.st_dev != there.st_dev || mine.st_ino != there.st_ino) return false;
  // The same inode can be rewritten in place, so the content is compared as well.
  auto text = util::read_file(path_);
  return text && *text == text_;
}

bool JanitorLock::renew() {
  auto turn = take_turn(path_);
  if (!turn) return false;
  // The check and the stamp share one turn, so no taker can replace the file between them. Null
  // times mean the current time.
  return still_ours() && ::utimensat(AT_FDCWD, path_.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0;
}

void JanitorLock::release() {
  if (fd_ < 0) return;
  {
    // Without the turn nobody may be judged, so nothing is removed.
    auto turn = take_turn(path_);
    if (turn && still_ours()) ::unlink(path_.c_str());
  }
  ::close(std::exchange(fd_, -1));
}

Result<JanitorLock> JanitorLock::acquire(const fs::path& path,
                                         std::optional<system_clock::time_point> now_at) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);  // a failure shows below
  // Held until the function returns, so judging, removing and creating form one step for other
  // takers.
  auto turn = take_turn(path);
  if (!turn) return fail(in_acquire(turn.error().context("write lock file")));

  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    bool stale = lock_holder_stale(path);
    if (!stale) {
      const auto now = now_at.value_or(system_clock::now());
      const auto modified = modified_at(st);
      // Part seconds are dropped: 599.9 seconds gives 599 and is still held. A future time gives
      // -1, which the next test treats as stale.
      const auto age =
          modified > now ? -1 : std::chrono::duration_cast<std::chrono::seconds>(now - modified).count();
      stale = age < 0 || age >= kLockStaleSeconds;
      if (!stale)
        return fail(in_acquire(Error(fmt::format("janitor lock held \u2014 mtime age {}s (stale at {}s)",
                                                 age, kLockStaleSeconds))));
    }
    // Under the turn the file judged is the file removed.
    ::unlink(path.c_str());
  }

  std::string text = std::to_string(::getpid());
  auto made = util::create_file_atomically(path, text);
  if (!made) return fail(in_acquire(made.error().context("write lock file")));
  if (!*made) return fail(in_acquire(Error("write lock file")));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // Without a descriptor no guard can own the new file, so it is removed rather than left to block
  // takers until it ages out.
  if (fd < 0) {
    ::unlink(path.c_str());
    return fail(in_acquire(Error("write lock file")));
  }
  return JanitorLock(path, std::move(text), fd);
}

}  // namespace orv::memory_janitor
