// Process entry and the safety nets of ordinary commands.
#include "cli/entry.h"

#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "chrome_launch/chrome_launch.h"
#include "cli/progress.h"
#include "cli/run.h"
#include "db/core_path.h"
#include "db/database.h"
#include "process/children.h"
#include "project/output.h"
#include "runtime/runtime.h"
#include "sqlite/sqlite.h"
#include "util/env.h"

namespace orv::cli {

namespace fs = std::filesystem;

using project::flush_stdout;
using project::print_error_text;

namespace {

std::uint64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
               .count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Moves what the write-ahead logs hold into the database files, so that a
// forced exit leaves no work stranded in a -wal file. Every error is ignored.
void checkpoint_databases(const fs::path& root) {
  std::error_code ec;
  if (const fs::path core = db::core_db_path(root); fs::exists(core, ec))
    if (auto opened = db::Database::open_existing(core.string())) (void)(*opened)->checkpoint_truncate();
  for (const char* name : {"memory.db", "MCP-servers/orv-console/gateway.db"}) {
    fs::path p = root / name;
    if (!fs::exists(p, ec)) continue;
    auto db = sqlite::Connection::open(p.string(), sqlite::kReadWrite | sqlite::kCreate);
    if (!db) continue;
    db->set_busy_timeout(1500);
    (void)db->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
  }
}

// The interrupt and termination nets, and the watchdog, are served by one
// thread of their own, so a command that posts no asynchronous work starts
// no other. The signal handlers only record the first signal and wake that
// thread (both async-signal-safe); printing, the tree kill and the exit
// happen on the thread, never inside a handler.
std::atomic<int> caught_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
sem_t nets_wake;

extern "C" void on_termination_signal(int number) {
  const int saved = errno;
  int none = 0;
  if (caught_signal.compare_exchange_strong(none, number)) (void)sem_post(&nets_wake);
  errno = saved;
}

[[noreturn]] void end_on_signal(int number) {
  const bool interrupt = number == SIGINT;
  print_error_text(interrupt ? "[qo] SIGINT — killing child processes\n" : "[qo] SIGTERM — killing child processes\n");
  process::kill_process_tree();
  std::_Exit(interrupt ? 130 : 143);
}

void catch_signal(int number) {
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigfillset(&action.sa_mask);
  // The handler mostly runs on the main thread: a read it interrupts is
  // resumed, so the command does not take the signal for an end of input
  // and finish on its own while the nets' thread is still ending it.
  action.sa_flags = SA_RESTART;
  (void)::sigaction(number, &action, nullptr);
}

// Monotonic seconds, the watchdog's scale.
std::uint64_t monotonic_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec);
}

timespec monotonic_after(std::uint64_t secs) {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += static_cast<time_t>(secs);
  return t;
}

// Waits for the first caught signal and, with a watchdog, runs its check
// every min(max(limit, 1), 5) seconds meanwhile. A wake-up that brings
// neither (EINTR) waits again.
[[noreturn]] void serve_nets(std::optional<ProcessWatchdog> watchdog) {
  const std::uint64_t nap =
      watchdog ? std::min<std::uint64_t>(std::max<std::uint64_t>(watchdog->limit_secs, 1), 5) : 0;
  timespec next = monotonic_after(nap);
  for (;;) {
    const int rc = watchdog ? ::sem_clockwait(&nets_wake, CLOCK_MONOTONIC, &next) : ::sem_wait(&nets_wake);
    if (rc == 0) {
      if (const int number = caught_signal.load()) end_on_signal(number);
      continue;
    }
    if (errno != ETIMEDOUT) continue;
    check_watchdog(*watchdog, monotonic_seconds(), unix_now());
    next.tv_sec += static_cast<time_t>(nap);
  }
}

}  // namespace

std::string watchdog_reason(std::uint64_t idle, std::uint64_t limit, bool progress_marked) {
  return progress_marked ? fmt::format("no progress for {}s (limit {}s)", idle, limit)
                         : fmt::format("no progress since start, {}s (limit {}s)", idle, limit);
}

void check_watchdog(ProcessWatchdog& w, std::uint64_t now, std::uint64_t wall_now) {
  const std::uint64_t mark = last_progress_at().load(std::memory_order_relaxed);
  if (mark != 0 && mark != w.seen_mark) {
    // Made since the check before: its age on the wall clock, but no more
    // than that span, however the clock stepped meanwhile.
    const std::uint64_t span = now > w.checked_at ? now - w.checked_at : 0;
    const std::uint64_t age = std::min(wall_now > mark ? wall_now - mark : 0, span);
    w.since = std::max(w.since, now - age);
    w.seen_mark = mark;
  }
  w.checked_at = now;
  const std::uint64_t idle = now > w.since ? now - w.since : 0;
  if (idle < w.limit_secs) return;
  print_error_text(fmt::format("[qo] process watchdog: force-exiting — {}\n",
                               watchdog_reason(idle, w.limit_secs, w.seen_mark != 0)));
  checkpoint_databases(w.root);
  process::kill_process_tree();
  std::_Exit(124);
}

void kill_children_at_exit() { process::kill_process_tree(); }

void arm_safety_nets(const fs::path& root, bool watchdog) {
  std::optional<ProcessWatchdog> dog;
  if (watchdog) {
    std::uint64_t limit = 90;
    if (auto text = env::get("ORV_PROCESS_TIMEOUT_SECS")) {
      std::uint64_t v = 0;
      auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
      if (ec == std::errc() && p == text->data() + text->size() && !text->empty()) limit = v;
    }
    const std::uint64_t now = monotonic_seconds();
    dog = ProcessWatchdog{.root = root, .limit_secs = limit, .since = now, .checked_at = now};
  }
  std::atexit(kill_children_at_exit);
  if (::sem_init(&nets_wake, 0, 0) != 0) return;
  try {
    std::thread(serve_nets, std::move(dog)).detach();
  } catch (const std::system_error&) {
    // No thread to serve them: run on without these nets.
    return;
  }
  catch_signal(SIGINT);
  catch_signal(SIGTERM);
}

int main(int argc, char** argv) {
  // A closed standard output must surface as EPIPE from write, not end the
  // process with a signal: the output rules decide what a closed pipe means.
  std::signal(SIGPIPE, SIG_IGN);

  // Argument zero as handed to main is what /proc/self/cmdline would say,
  // without a read of /proc on every start.
  if (argc > 0 && chrome_launch::is_launch_invocation(argv[0])) std::exit(chrome_launch::probe());

  Status result = run(argc, argv);
  if (!result) {
    std::fflush(stdout);
    print_error_text("Error: " + result.error().chain() + "\n");
    std::exit(1);
  }
  flush_stdout();
  runtime::shutdown();
  return 0;
}

}  // namespace orv::cli
