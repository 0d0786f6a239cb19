// Seeding the default memory schedules at start-up.
#include "cli/default_schedules.h"

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "scheduler/add_task.h"
#include "db/database.h"
#include "project/output.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::cli {

namespace {

// Any row of the name, enabled or not, keeps the seed away: a person who
// paused the task keeps it paused. A failed count seeds nothing.
bool name_is_free(db::Database& db, std::string_view count_sql) {
  auto n = db.with([&](db::Connection& c) { return c.query_int(count_sql); });
  return n && *n == 0;
}

void seed(db::Database& db, std::string_view name, const std::string& schedule,
          std::string_view payload, std::string_view label) {
  auto added = scheduler::add_task(db, name, schedule, payload, "query", false, std::nullopt);
  if (!env::is_set("DEBUG")) return;
  project::print_error_text(added
                                ? fmt::format("[startup] seeded {} schedule: {}\n", label, schedule)
                                : fmt::format("[startup] failed to seed {} schedule: {}\n", label,
                                              added.error().chain()));
}

}  // namespace

void seed_memory_compact_schedule(db::Database& db) {
  const auto enabled = env::get("ORV_ENABLE_MEMORY_COMPACT_SCHEDULE");
  if (!enabled) return;
  const std::string switch_word = util::to_lower(*enabled);
  if (switch_word == "false" || switch_word == "no" || switch_word == "0") return;
  if (!name_is_free(db, "SELECT COUNT(*) FROM scheduled_tasks WHERE name = 'memory-compact'"))
    return;
  const std::string schedule = env::get("ORV_MEMORY_COMPACT_SCHEDULE").value_or("every 1d");
  seed(db, "memory-compact", schedule, "mem compact", "memory-compact");
}

Result<std::int64_t> contradiction_schedule_count(db::Database& db) {
  return db.with([](db::Connection& c) {
    return c.query_int("SELECT COUNT(*) FROM scheduled_tasks WHERE name = 'memory-contradictions'");
  });
}

void seed_contradiction_scan_schedule(db::Database& db) {
  const std::string schedule = env::get("ORV_CONTRADICTION_SCAN_SCHEDULE").value_or("0 5 * * *");
  const std::string switch_word = util::to_lower(schedule);
  if (switch_word == "0" || switch_word == "no" || switch_word == "off" || switch_word == "false")
    return;
  const auto existing = contradiction_schedule_count(db);
  if (!existing || *existing != 0) return;
  seed(db, "memory-contradictions", schedule, "mem contradictions scan", "contradiction scan");
}

}  // namespace orv::cli
