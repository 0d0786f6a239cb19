// The scheduler's small statements on the core database: the work-log line
// of a run, today's count, re-arming and disabling a task, and the reads
// and writes of the tick (due rows, dependencies, "@user" tasks, the last
// seen zone). Each runs one statement under the database's lock and returns
// its error; the tick and the after-run steps drop most of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scheduler/kind.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::scheduler {

// `[scheduler] Ran task "{name}" (task_id:{id}): {result}` (double quotes
// in the name become apostrophes) into work_logs, category, agent type
// "scheduler", source "ld4".
Status log_task_run(db::Database& db, std::int64_t id, std::string_view name,
                    std::string_view result, std::optional<std::string_view> metadata);
// One more run on today's row of scheduler_daily_runs (the person's date).
Status count_daily_run(db::Database& db);
// last_run_at := now ("%Y-%m-%dT%H:%M:%SZ"), next_run_at := `next`.
Status mark_ran(db::Database& db, std::int64_t id, std::string_view next);
// enabled := 0, description := "[disabled: {reason}]".
Status disable_task(db::Database& db, std::int64_t id, std::string_view reason);
// SQLite's datetime('now'); empty when the query fails.
std::string db_now(db::Database& db);
// delivered_to of the latest runs whose delivery did not fail, newest first.
Result<std::vector<std::string>> recent_delivery_targets(db::Database& db, std::int64_t limit);

// Enabled tasks whose next_run_at is NULL or not after `now_text`, NULLs
// first then by next_run_at.
Result<std::vector<DueTaskRow>> due_tasks(db::Database& db, std::string_view now_text);
// The task's depends_on; nothing for a missing row, NULL or an error.
std::optional<std::string> task_depends_on(db::Database& db, std::int64_t id);

struct ZoneTask {
  std::int64_t id = 0;
  std::string schedule;
  std::string schedule_type;
};
// Enabled tasks whose timezone is "@user".
Result<std::vector<ZoneTask>> user_zone_tasks(db::Database& db);
Status set_next_run_at(db::Database& db, std::int64_t id, std::string_view next);
Status store_metadata(db::Database& db, std::string_view key, std::string_view value);

}  // namespace orv::scheduler
