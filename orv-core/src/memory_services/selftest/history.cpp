// The self-test's history writer; see history.h.
#include "selftest/history.h"

#include <chrono>

#include "sqlite/sqlite.h"
#include "user_time/time_text.h"

namespace orv::mem_health {

Status record_history(const std::filesystem::path& memory_db, double pct, std::uint64_t questions,
                      std::uint64_t recovered, std::uint64_t still_failing) {
  auto conn = sqlite::Connection::open(
      memory_db.string(), sqlite::kReadWrite | sqlite::kCreate | sqlite::kUri | sqlite::kNoMutex);
  if (!conn) return fail(conn.error());
  conn->set_busy_timeout(2000);
  // Run on every call. Both statements say IF NOT EXISTS, so this costs little once the table is
  // there and makes the insert work on a new database.
  if (auto made = conn->execute_batch(kHealthHistorySchema); !made) return fail(made.error());
  auto stmt = conn->prepare(
      "INSERT INTO memory_health_history "
      "(recorded_at, pct, questions, recovered, still_failing, grader_version) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!stmt) return fail(stmt.error());
  const std::string at = user_time::rfc3339_utc_text(std::chrono::system_clock::now());
  // The values go to ?1 to ?6 by position and must keep the order of the column list above. SQLite
  // integers are signed 64-bit, hence the casts from the unsigned counts.
  if (auto bound = stmt->bind_all(at, pct, static_cast<std::int64_t>(questions),
                                  static_cast<std::int64_t>(recovered),
                                  static_cast<std::int64_t>(still_failing), std::int64_t{1});
      !bound)
    return fail(bound.error());
  // The row is only inserted by this step, so an error here means that no reading was recorded.
  if (auto done = stmt->step(); !done) return fail(done.error());
  return {};
}

}  // namespace orv::mem_health
