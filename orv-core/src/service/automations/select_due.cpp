// The due-automations query.
#include "automations/select_due.h"

#include "db/database.h"
#include "time_util/time_util.h"

namespace orv::automations {
namespace {

// ?1 is the current time, ?2 the automation id or null. datetime() makes
// "2025-01-02 03:04:05" and "2025-01-02T03:04:05Z" compare alike.
constexpr std::string_view kSelectDue = R"sql(
SELECT id, name, trigger_json, actions_json, notify_json, state_json,
       COALESCE(interval_minutes, 15), COALESCE(post_to_chat, 0), COALESCE(max_events_per_run, 5)
FROM automations
WHERE (?2 IS NULL AND enabled = 1
       AND (next_run_at IS NULL OR datetime(next_run_at) <= datetime(?1)))
   OR id = ?2
ORDER BY id
LIMIT 16
)sql";

}  // namespace

// One statement serves both uses. With an id, only the `id = ?2` side can match; without one, that
// side compares with NULL and only the due condition counts.
Result<std::vector<DueAutomation>> select_due(db::Database& db,
                                              std::chrono::system_clock::time_point now,
                                              std::optional<std::int64_t> automation_id) {
  return db.with([&](db::Connection& c) -> Result<std::vector<DueAutomation>> {
    auto st = c.prepare(kSelectDue);
    if (!st) return fail(st.error());
    // An empty id has to reach SQL as NULL, since `?2 IS NULL` switches the due condition on.
    if (auto b = st->bind_all(time_util::utc_string(now), automation_id); !b) return fail(b.error());
    std::vector<DueAutomation> rows;
    for (;;) {
      auto row = st->step();
      // An error midway gives up the rows read so far; the caller gets the whole list or none.
      if (!row) return fail(row.error());
      if (!*row) break;
      // Values are placed by position, so the SELECT list, these column numbers and the field
      // order of DueAutomation must change together.
      rows.push_back({st->column_int(0), st->column_text(1), st->column_text(2), st->column_text(3),
                      st->column_optional_text(4), st->column_optional_text(5), st->column_int(6),
                      st->column_int(7), st->column_int(8)});
    }
    return rows;
  });
}

}  // namespace orv::automations
