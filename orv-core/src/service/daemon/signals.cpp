/*
 * Runs three blocking tasks that copy SQLite write-ahead logs back into their databases. One runs
 * the given checkpoints every 600 seconds and counts failed rounds in a row. Another looks at each
 * watched log every second and compares its page count with those remembered from earlier looks to
 * decide whether to checkpoint, and through which connection. The last sleeps until a signal
 * handler on the runtime's io context sets a flag under a mutex, then checkpoints once more and
 * returns.
 */
#include "daemon/signals.h"

#include <fmt/format.h>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "runtime/runtime.h"
#include "util/env.h"

namespace orv::daemon {

Checkpoint checkpoint_of(std::shared_ptr<db::Database> database) {
  // The closure shares ownership, so the database stays open as long as a copy of the checkpoint
  // exists.
  return [database = std::move(database)]() -> Status {
    auto done = database->wal_checkpoint();
    if (!done) return fail(done.error());
    return {};
  };
}

void WalCheckpoints::tick() {
  // The flag is cleared before the checkpoints run, so a first tick that throws is not treated as
  // the first again.
  if (std::exchange(first_, false)) {
    (void)memory_();
    if (core_) (void)(*core_)();
    failures_ = 0;
    return;
  }
  std::vector<std::string> failed;
  // A failure here does not keep the core checkpoint from running. When both fail, the tick still
  // adds just one to failures_.
  if (auto done = memory_(); !done) failed.push_back("memory.db: " + done.error().chain());
  if (core_)
    if (auto done = (*core_)(); !done) failed.push_back("orv-core.db: " + done.error().chain());
  const bool debug = env::is_set("DEBUG");
  if (failed.empty()) {
    failures_ = 0;
    if (debug) fmt::print(stderr, "[qo daemon] WAL checkpoint complete\n");
    return;
  }
  ++failures_;
  std::string joined;
  for (const auto& text : failed) joined += (joined.empty() ? "" : "; ") + text;
  if (debug) fmt::print(stderr, "[qo daemon] WAL checkpoint error: {}\n", joined);
  if (failures_ % 3 == 0)
    fmt::print(stderr,
               "[qo daemon] WAL checkpoint has failed {} times in a row ({}) — the WAL is growing "
               "untrimmed\n",
               failures_, joined);
}

void wal_checkpoint_task(WalCheckpoints checkpoints, const TaskClock& clock) {
  RepeatingTimer timer(std::chrono::seconds(600), clock);
  while (timer.tick()) {
    if (auto panic = run_caught([&] { checkpoints.tick(); }))
      fmt::print(stderr, "[qo daemon] WAL checkpoint task panic: {}\n", *panic);
  }
}

namespace {

// SQLite's own default for the automatic checkpoint, in pages.
constexpr std::int64_t kWalPages = 1000;
// A log this long is checkpointed even while commits keep landing.
constexpr std::int64_t kWalPagesBusy = 4 * kWalPages;

}  // namespace

bool WalWatch::tick() {
  const std::int64_t pages = writer_->wal_pages();
  // seen_ starts at -1, so a first look at 1200 pages counts as a commit and waits; a second look
  // at 1200 finds the log quiet and goes on.
  const bool committed = pages != seen_;  // since the last look (or the log started over)
  seen_ = pages;
  if (pages < kWalPages || pages == settled_) return false;
  if (committed && pages < kWalPagesBusy) return false;
  std::optional<Result<db::WalCheckpoint>> done;
  // With last_ at 1200, a log of 1201 pages has been added to, while 1100 means it started over.
  // When the writer is busy, last_ stays unchanged and a later look tries again.
  if (last_ >= kWalPages && pages >= last_) {
    // Not started over since the last look.
    if (!writer_->try_with([&](db::Connection& c) { done = db::checkpoint_passive(c); })) return false;
  } else {
    // A reader's snapshot can hold back the last frames; readers are short,
    // so a few quick passes usually copy the log whole, and the file's sync
    // then happens here rather than in the pass under the writer's lock.
    for (int pass = 0; pass < 3; ++pass) {
      if (pass > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      done = checkpointer_->checkpoint_passive();
      if (!*done || (*done)->checkpointed == (*done)->log) break;
    }
  }
  // Set even after a failed or partial checkpoint, so that the next one goes through the writer
  // unless the log has started over. settled_ moves only on a full copy, which keeps an incomplete
  // one eligible at the same size.
  last_ = pages;
  if (*done && (*done)->busy == 0 && (*done)->checkpointed == (*done)->log) settled_ = pages;
  return true;
}

std::optional<WalWatch> watch_wal(const std::shared_ptr<db::Database>& writer) {
  if (!writer) return std::nullopt;
  auto path = writer->file_path();
  if (!path || path->empty()) return std::nullopt;
  auto own = db::Database::open_existing(*path);
  if (!own) return std::nullopt;
  // Deferring comes last: done before the open, a failed open would leave the writer without
  // automatic checkpoints and without a watch.
  writer->defer_checkpoints();
  return WalWatch(writer, *std::move(own));
}

void wal_watch_task(std::vector<WalWatch> watches, const TaskClock& clock) {
  run_periodic({.period = std::chrono::seconds(1), .panic_prefix = "[qo daemon] WAL watch"},
               [&] {
                 for (auto& watch : watches) watch.tick();
               },
               clock);
}

struct TerminationSignals::Impl {
  explicit Impl(asio::io_context& io) : set(io) {}
  asio::signal_set set;
  std::mutex mu;
  std::condition_variable came;
  bool fired = false;
};

std::shared_ptr<TerminationSignals> TerminationSignals::listen() {
  auto impl = std::make_shared<Impl>(runtime::io());
  asio::error_code ec;
  impl->set.add(SIGTERM, ec);
  if (!ec) impl->set.add(SIGINT, ec);
  // Dropping impl here destroys the set, which also gives up a SIGTERM registration that had
  // succeeded.
  if (ec) return nullptr;
  // The handler holds the set, and with it the catching, for good.
  impl->set.async_wait([impl](const asio::error_code& error, int) {
    if (error) return;
    std::lock_guard lock(impl->mu);
    impl->fired = true;
    impl->came.notify_all();
  });
  static std::mutex held_mu;
  // The handler is released once it has run, so from then on this list keeps the set registered.
  // It is never deleted, because destroying a set would bring back the default action.
  static auto* held = new std::vector<std::shared_ptr<Impl>>();
  std::lock_guard lock(held_mu);
  held->push_back(impl);
  return std::make_shared<TerminationSignals>(impl);
}

void TerminationSignals::wait() {
  std::unique_lock lock(impl_->mu);
  // The predicate covers a signal that came before the wait as well as spurious wakeups.
  impl_->came.wait(lock, [&] { return impl_->fired; });
}

void sigterm_task(const std::shared_ptr<TerminationSignals>& signals, Checkpoint memory,
                  std::optional<Checkpoint> core) {
  if (!signals) return;
  signals->wait();
  fmt::print(stderr, "[qo daemon] SIGTERM — checkpointing WAL before clean exit\n");
  (void)run_caught([&] { (void)memory(); });
  // Each checkpoint is caught on its own, so a throw from the memory one cannot skip this one.
  if (core) (void)run_caught([&] { (void)(*core)(); });
}

}  // namespace orv::daemon
