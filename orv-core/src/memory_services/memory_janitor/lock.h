// The janitor lock, .orv/.janitor_lock under the project root: a file that
// exists while one janitor run works, holding its process id in decimal
// (no line end), so runs of every process on one project (the command line,
// the worker's scheduler) take turns.
//
// Taking it never waits for a holder. A file holding the id 0 is stale at
// once; any other file is held while its modification time is 0 to 599
// whole seconds old and stale at 600 seconds, or when that time lies in the
// future or cannot be read. A stale file is taken over. The liveness of a
// recorded process is not probed: a killed run's file stays until it is
// stale, and a run renews its file's time after each phase so that a long
// run is never taken over.
//
// Every change of the file (creation, takeover, renewal, removal) happens
// under a short kernel lock on the sibling file .janitor_lock.turn (util/
// advisory_lock.h, dropped by the kernel however its holder ends), so two
// takers never both win and none removes a file it did not judge stale or
// create. The guard removes the file only while it is still the one it
// created. A JanitorLock is a move-only value owned by one thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "util/error.h"

namespace orv::memory_janitor {

// A lock file this many whole seconds old (or older) is stale.
inline constexpr std::int64_t kLockStaleSeconds = 600;

// <root>/.orv/.janitor_lock
std::filesystem::path lock_path(const std::filesystem::path& root);

// True when the file at `path`, trimmed, reads as the unsigned 32-bit
// number 0; false ("undecided") for every other content or an unreadable
// file.
bool lock_holder_stale(const std::filesystem::path& path);

class JanitorLock {
 public:
  JanitorLock(JanitorLock&& other) noexcept;
  JanitorLock& operator=(JanitorLock&& other) noexcept;
  JanitorLock(const JanitorLock&) = delete;
  JanitorLock& operator=(const JanitorLock&) = delete;
  ~JanitorLock();

  const std::filesystem::path& path() const { return path_; }

  // Sets the file's modification time to now while it is still ours; false
  // when it is not (another taker replaced it) or cannot be stamped.
  bool renew();

  // Removes the file while it is still ours (a failure is ignored). Later
  // calls do nothing; the destructor calls it.
  void release();

  // Takes the lock at `path` (its folder is made when missing; a failure is
  // ignored), judging ages at `now` (tests set it; nothing: the system clock
  // read once the file is examined, since a time read earlier would put a
  // file another taker made meanwhile in the future). Errors, each under the context
  // "acquire janitor lock":
  //   held: "janitor lock held — mtime age {age}s (stale at 600s)";
  //   the file could not be made or written, or another taker's file is in
  //   the way: "write lock file" (over the cause when there is one).
  static Result<JanitorLock> acquire(
      const std::filesystem::path& path,
      std::optional<std::chrono::system_clock::time_point> now = std::nullopt);

 private:
  JanitorLock(std::filesystem::path path, std::string text, int fd)
      : path_(std::move(path)), text_(std::move(text)), fd_(fd) {}
  bool still_ours() const;

  std::filesystem::path path_;
  std::string text_;  // what the file holds while it is ours
  int fd_ = -1;       // the created file, kept open so its inode stays ours
};

}  // namespace orv::memory_janitor
