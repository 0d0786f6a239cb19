// Schedule texts into task rows.
#include "scheduler/add_task.h"

#include <chrono>
#include <string>

#include "db/database.h"
#include "db/scheduled_tasks.h"
#include "scheduler/schedule_text.h"
#include "user_time/user_time.h"

namespace orv::scheduler {

namespace {

// What the row of a new task stores beside its name, payload and flag.
struct PreparedTask {
  KindedSchedule kinded;
  std::optional<std::string> zone_text{};
  std::string next_run_at{};

  // The view points into zone_text, so it is valid only while this object lives unchanged. Both
  // add functions keep the prepared task in a local until the insert has returned.
  std::optional<std::string_view> zone() const {
    return zone_text ? std::optional<std::string_view>(*zone_text) : std::nullopt;
  }
};

// The steps depend on each other: the kind decides the default zone, and the zone is needed for
// the first run. A failure in either returns before a database is involved.
Result<PreparedTask> prepare_task(std::string_view schedule_text,
                                  std::optional<std::string_view> timezone) {
  PreparedTask out{.kinded = split_schedule_text(schedule_text)};
  // The clock is read once and converted to nanoseconds, because the system clock's own precision
  // differs between platforms.
  const auto base =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  auto zone_text = default_schedule_timezone(out.kinded.kind, timezone);
  if (!zone_text) return fail(zone_text.error());
  out.zone_text = std::move(*zone_text);
  const auto zone = user_time::parse_timezone(out.zone(), std::nullopt);
  auto next = next_run(out.kinded.schedule, out.kinded.kind, base, zone);
  if (!next) return fail(next.error());
  out.next_run_at = instant_text(*next);
  return out;
}

}  // namespace

Result<std::int64_t> add_task(db::Database& db, std::string_view name,
                              std::string_view schedule_text, std::string_view payload,
                              std::string_view payload_type, bool one_shot,
                              std::optional<std::string_view> timezone) {
  // Preparation comes before the insert, so a schedule or zone that fails leaves no row behind.
  auto task = prepare_task(schedule_text, timezone);
  if (!task) return fail(task.error());
  return db.add_scheduled_task(name, task->kinded.schedule, task->kinded.kind, payload_type,
                               payload, one_shot,
                               std::optional<std::string_view>(task->next_run_at), task->zone());
}

Result<std::int64_t> add_task_on(sqlite::Connection& c, std::string_view name,
                                 std::string_view schedule_text, std::string_view payload,
                                 std::string_view payload_type, bool one_shot,
                                 std::optional<std::string_view> timezone) {
  // Preparation does not use the connection. On its error nothing has been written here, and
  // ending the transaction is left to the caller.
  auto task = prepare_task(schedule_text, timezone);
  if (!task) return fail(task.error());
  return db::insert_scheduled_task(c, name, task->kinded.schedule, task->kinded.kind, payload_type,
                                   payload, one_shot,
                                   std::optional<std::string_view>(task->next_run_at),
                                   task->zone());
}

Result<std::int64_t> count_memory_compact_tasks(db::Database& db) {
  return db.with([](sqlite::Connection& c) {
    // COUNT(*) gives a row even when nothing matches, so no such task reads as 0 and not as an
    // error.
    return c.query_int("SELECT COUNT(*) FROM scheduled_tasks WHERE name = 'memory-compact'");
  });
}

}  // namespace orv::scheduler
