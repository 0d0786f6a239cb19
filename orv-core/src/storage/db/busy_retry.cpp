#include "db/busy_retry.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <thread>

namespace orv::db {

namespace {

// The low byte is the primary code, so extended codes count too: SQLITE_BUSY_SNAPSHOT is 517, and
// 517 & 0xff is 5, SQLITE_BUSY.
bool is_busy(const Status& st) { return !st && (st.error().code() & 0xff) == SQLITE_BUSY; }

}  // namespace

Status retry_while_busy(std::chrono::milliseconds patience, const std::function<Status()>& attempt) {
  using Clock = std::chrono::steady_clock;
  Status st = attempt();
  if (!is_busy(st)) return st;
  const auto deadline = Clock::now() + patience;
  // Process id and clock make the seeds differ; processes with equal seeds would sleep in step and
  // meet again.
  std::minstd_rand jitter(static_cast<std::uint_fast32_t>(::getpid()) * 2654435761u ^
                          static_cast<std::uint_fast32_t>(Clock::now().time_since_epoch().count()));
  // Time is checked before the sleep, so the last try may start some milliseconds after the
  // deadline. With zero patience only the first attempt runs.
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + jitter() % 10));
    st = attempt();
    if (!is_busy(st)) return st;
  }
  return st;
}

Status switch_to_wal(Connection& c, std::chrono::milliseconds patience) {
  return retry_while_busy(patience, [&]() -> Status {
    auto st = c.prepare("PRAGMA journal_mode = WAL");
    if (!st) return fail(st.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    return {};
  });
}

}  // namespace orv::db
