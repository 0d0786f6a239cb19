// Cross-process locks held as a file that exists while its holder works and
// holds the holder's process id.
//
// Taking the lock creates the file exclusively, holding the id from its first
// moment (util::create_file_atomically); releasing deletes it, but only while
// it is still the file this holder made and still holds this process's id,
// so a holder that lost its lock never deletes its successor's. A holder that
// crashed leaves its file behind: once the file's age reaches the stale age,
// the next taker deletes it and takes the lock. With `take_over_gone` set, a
// file whose holder cannot be working is taken over at once: no such process
// (or a zombie), another user's process, or a live process that is not
// orv-core (the id was reused); this process's own id always counts as a
// live holder. A holder whose work may outlast the stale age keeps its file
// young with `refresh_every`. No kernel lock is involved, so this works
// wherever files do.
//
// A PidLock is a move-only value; its refresher, when asked for, runs on a
// thread of its own until release. Acquiring is thread-safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "util/error.h"

namespace orv::process {

struct PidLockOptions {
  // What the lock guards, for the time-out error:
  // "timed out after {timeout}s waiting for {name} lock at {path}".
  std::string name;
  // When set, the prefix of the line written to standard error as a stale
  // lock is removed ("[ledger]" gives "[ledger] stale lock (age 31s) —
  // removing"); none: no line.
  std::optional<std::string> log_prefix;
  // How long a taker waits for a held lock (monotonic clock); zero: it
  // looks once, and takes over at most once.
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds poll{50};  // sleep between attempts
  // A file whose last change lies this many whole seconds or more in the
  // past (wall clock) is stale; a time in the future never is.
  std::chrono::seconds stale_at{120};
  // Whether a holder that cannot be working (see above) is taken over at
  // once.
  bool take_over_gone = false;
  // The id is written as decimal digits, followed by a line break when set.
  bool line_break = false;
  // While held, the file's modification time is set this often; none: never.
  std::optional<std::chrono::milliseconds> refresh_every;
};

class PidLock {
 public:
  PidLock(PidLock&& other) noexcept;
  PidLock& operator=(PidLock&& other) noexcept;
  PidLock(const PidLock&) = delete;
  PidLock& operator=(const PidLock&) = delete;
  ~PidLock();

  const std::filesystem::path& path() const;

  // Stops the refresher and deletes the file when it is still ours (a
  // failure is ignored). Later calls do nothing.
  void release();

 private:
  struct State;
  friend Result<PidLock> acquire_pid_lock(const std::filesystem::path&, const PidLockOptions&);
  explicit PidLock(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The error code of a lock another holder kept for the whole wait.
inline constexpr int kPidLockHeld = 1;
// The error code of a lock whose file was taken over but stayed in the way
// (another taker was quicker) when the wait had ended.
inline constexpr int kPidLockLostRace = 2;

// Takes the lock at `path`, waiting as the options say. Fails with the
// time-out error above (code kPidLockHeld or kPidLockLostRace), or at once
// with "create lock file {path}" over the system's reason when the file
// cannot be created for any reason other than an existing lock (a missing
// folder, no permission; code 0).
Result<PidLock> acquire_pid_lock(const std::filesystem::path& path, const PidLockOptions& options);

// Whether a lock file last modified at `modified` is stale at `now` for a
// stale age of `stale_at`.
bool pid_lock_stale(std::filesystem::file_time_type modified, std::filesystem::file_time_type now,
                    std::chrono::seconds stale_at);

}  // namespace orv::process
