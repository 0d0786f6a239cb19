// The tasks that keep the databases' write-ahead logs short: the passive
// checkpoints that stand in for SQLite's automatic ones on the daemon's own
// connections, the truncating checkpoint every ten minutes, and the one last
// checkpoint when the daemon is told to stop (SIGTERM or SIGINT), whose end
// is the daemon's cue for its graceful shutdown.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "daemon/task_frame.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::daemon {

// One truncating checkpoint of one database.
using Checkpoint = std::function<Status()>;
// The checkpoint of a database handle (a checkpoint held up by readers
// counts as done).
Checkpoint checkpoint_of(std::shared_ptr<db::Database> database);

// The checkpoint task's state between its ticks. Not synchronised: one task
// owns it.
class WalCheckpoints {
 public:
  WalCheckpoints(Checkpoint memory, std::optional<Checkpoint> core)
      : memory_(std::move(memory)), core_(std::move(core)) {}
  // One tick. The first checkpoints both and reports nothing. Every later
  // tick counts consecutive failed ticks: "[qo daemon] WAL checkpoint has
  // failed {} times in a row ({}) — the WAL is growing untrimmed" on every
  // third, the error and complete lines only while DEBUG is set.
  void tick();
  std::uint32_t failures() const { return failures_; }

 private:
  Checkpoint memory_;
  std::optional<Checkpoint> core_;
  std::uint32_t failures_ = 0;
  bool first_ = true;
};

// The checkpoint task: a tick every 600 s, the first at once. Returns only
// when the clock ends it.
void wal_checkpoint_task(WalCheckpoints checkpoints, const TaskClock& clock = real_task_clock());

// Keeps one file's write-ahead log near the size SQLite's automatic
// checkpoint keeps it at, for a writer whose checkpoints were left to the
// daemon so that no request waits for one: a passive checkpoint once the
// writer's latest commit left 1000 pages or more in the log. The
// checkpoint runs through a second connection to the file, so it holds
// neither the writer's lock nor SQLite's write lock, and the writer's
// requests go on meanwhile. Its syncs still slow the commits that land
// while they run (they write the files being synced), so it waits for a
// look that finds no commit since the look before, a quiet second, unless
// the log has grown to 4000 pages.
//
// The log starts over only when the writer begins a transaction with all
// of it copied; commits that keep landing while the checkpoint copies can
// keep that from happening. So when the log has not started over since
// the last look, the checkpoint runs once more through the writer itself
// at a moment no request holds it (it then copies only what came since,
// and nothing can land in between). Not synchronised: one task owns it.
class WalWatch {
 public:
  WalWatch(std::shared_ptr<db::Database> writer, std::shared_ptr<db::Database> checkpointer)
      : writer_(std::move(writer)), checkpointer_(std::move(checkpointer)) {}
  // One look: true when it checkpointed. A log the last checkpoint copied
  // whole, with no commit since, is not checkpointed again.
  bool tick();

 private:
  std::shared_ptr<db::Database> writer_;
  std::shared_ptr<db::Database> checkpointer_;
  // The writer's log size at the last checkpoint, and when that checkpoint
  // copied all of the log; and at the last look.
  std::int64_t last_ = -1;
  std::int64_t settled_ = -1;
  std::int64_t seen_ = -1;
};

// Takes over the checkpoints of `writer`'s file: the writer's are deferred
// (db::Database::defer_checkpoints) and a connection of the watch's own is
// opened to the file. Nothing, the writer left as it was, when the second
// connection cannot be opened.
std::optional<WalWatch> watch_wal(const std::shared_ptr<db::Database>& writer);

// The watch task: a look at each file every second, the first at once.
// Returns only when the clock ends it.
void wal_watch_task(std::vector<WalWatch> watches, const TaskClock& clock = real_task_clock());

// SIGTERM and SIGINT caught through the runtime's signal facility from the
// moment listen() returns: a signal that comes before wait() is kept for it,
// so a stop asked for during start-up still ends the daemon gracefully.
// The catching stays for the rest of the process, so a second signal during
// shutdown does not end it by the default action.
class TerminationSignals {
 public:
  // Nothing when the signals cannot be listened to.
  static std::shared_ptr<TerminationSignals> listen();
  // Blocks until one of the signals came (at once when one came already).
  void wait();

  struct Impl;
  explicit TerminationSignals(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

// Waits for the termination signal; on it, "[qo daemon] SIGTERM —
// checkpointing WAL before clean exit" and a best effort checkpoint of both
// databases, then returns. Returns at once, silently, without `signals`.
void sigterm_task(const std::shared_ptr<TerminationSignals>& signals, Checkpoint memory,
                  std::optional<Checkpoint> core);

}  // namespace orv::daemon
