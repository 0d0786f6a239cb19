// Cross-process locks held as a file that exists while its holder works.
//
// Taking the lock creates the file exclusively and writes the holder's
// process id into it; releasing deletes it. A waiter polls until the file is
// gone or a deadline passes. A holder that crashed leaves its file behind:
// once that file is older than the stale age, the next waiter deletes it and
// takes the lock. A live holder must therefore finish well within the stale
// age. No kernel lock is involved, so this works wherever files do.
//
// A LockFile is a move-only value owned by one thread; acquiring is
// thread-safe (every call creates its own file or waits).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

#include "util/error.h"

namespace orv::util {

struct LockFileOptions {
  // What the lock guards, for the time-out error:
  // "timed out after {timeout}s waiting for {name} lock at {path}".
  std::string name;
  // Prefix of the line written to standard error when a stale lock is
  // removed ("[ledger]" gives "[ledger] stale lock (age 31s) — removing").
  std::string log_prefix;
  std::chrono::milliseconds timeout{5000};  // measured on the monotonic clock
  std::chrono::milliseconds poll{50};       // sleep between attempts
  // A lock file whose last change lies more than this many whole seconds in
  // the past (wall clock) is stale.
  std::chrono::seconds stale_after{30};
};

class LockFile {
 public:
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile() { release(); }

  const std::filesystem::path& path() const { return path_; }

  // Deletes the lock file (a failure is ignored). It deletes only the file
  // this holder created: when a waiter judged the lock stale and another
  // writer holds a new file of the same name, that file is left alone.
  // Later calls do nothing.
  void release();

 private:
  friend Result<LockFile> acquire_lock_file(const std::filesystem::path&, const LockFileOptions&);
  LockFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::filesystem::path path_;
  // The created file stays open while held, so its inode cannot be reused
  // by a successor's file and release() can tell the two apart.
  int fd_ = -1;
};

// Takes the lock at `path`, waiting as the options say. Fails with the
// time-out error above, or at once with "create lock file {path}" over the
// system's reason when the file cannot be created for any reason other than
// an existing lock (a missing folder, no permission).
Result<LockFile> acquire_lock_file(const std::filesystem::path& path,
                                   const LockFileOptions& options);

}  // namespace orv::util
