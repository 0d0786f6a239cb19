// The reader of the memory self-test's readings; see health_history.h.
#include "daemon/health_history.h"

#include <nlohmann/json.hpp>

#include "sqlite/sqlite.h"

namespace orv::daemon {
namespace {

// Upper bound of one read, however large a limit the caller asks for.
constexpr std::uint64_t kMaxRows = 90;

// pct is REAL, but a row written by hand may hold an integer; anything
// else is the same column error the checked readers give.
Result<double> read_pct(const sqlite::Statement& row, int column) {
  // 1 and 2 are SQLite's type codes for INTEGER and FLOAT; text, blob and NULL go on to the
  // failing read below.
  const int type = row.column_type(column);
  if (type == 1 || type == 2) return row.column_double(column);
  auto wrong = row.read_int(column);  // fails with the readers' own message
  if (!wrong) return fail(wrong.error());
  return static_cast<double>(*wrong);
}

}  // namespace

Result<std::vector<HealthHistoryRow>> memory_health_history(const std::filesystem::path& path,
                                                            std::uint64_t limit) {
  auto conn = sqlite::Connection::open(path.string(), sqlite::kReadWrite | sqlite::kCreate);
  if (!conn) return fail(conn.error());
  // Set before the schema batch, the first statement here that can meet another connection's lock.
  conn->set_busy_timeout(2000);
  // Run on each read, so a new database gives an empty list instead of a missing-table error. The
  // schema must therefore stay harmless to a table that already holds rows.
  if (auto made = conn->execute_batch(kHealthHistorySchema); !made) return fail(made.error());

  // 0 becomes 1 and 500 becomes 90. Clamping comes before the signed cast below, because a huge
  // limit could turn negative there and SQLite reads a negative LIMIT as no limit.
  const std::uint64_t clamped = limit == 0 ? 1 : (limit > kMaxRows ? kMaxRows : limit);
  // "Newest" means the highest id, not the latest recorded_at. The column order here fixes the
  // indexes used in the loop below.
  auto stmt = conn->prepare(
      "SELECT id, recorded_at, pct, questions, recovered, still_failing, grader_version "
      "FROM memory_health_history ORDER BY id DESC LIMIT ?1");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind(1, static_cast<std::int64_t>(clamped)); !bound)
    return fail(bound.error());

  std::vector<HealthHistoryRow> rows;
  for (;;) {
    auto more = stmt->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    HealthHistoryRow row;
    auto id = stmt->read_int(0);
    if (!id) return fail(id.error());
    auto at = stmt->read_text(1);
    if (!at) return fail(at.error());
    auto pct = read_pct(*stmt, 2);
    if (!pct) return fail(pct.error());
    // Must stay in the order of the SELECT's columns 3 to 6: i = 0 reads column 3 into questions,
    // i = 3 reads column 6 into grader_version.
    std::int64_t* counts[] = {&row.questions, &row.recovered, &row.still_failing,
                              &row.grader_version};
    for (int i = 0; i < 4; ++i) {
      auto n = stmt->read_int(3 + i);
      if (!n) return fail(n.error());
      *counts[i] = *n;
    }
    row.id = *id;
    row.recorded_at = std::move(*at);
    row.pct = *pct;
    rows.push_back(std::move(row));
  }
  return rows;
}

nlohmann::json health_history_json(const std::vector<HealthHistoryRow>& rows) {
  // Starts as an array, so no rows give [] and not null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r : rows)
    out.push_back({{"id", r.id},
                   {"recorded_at", r.recorded_at},
                   {"pct", r.pct},
                   {"questions", r.questions},
                   {"recovered", r.recovered},
                   {"still_failing", r.still_failing},
                   {"grader_version", r.grader_version}});
  return out;
}

}  // namespace orv::daemon
