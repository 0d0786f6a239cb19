// Reminder arming; see arming.h.
#include "commitments/arming.h"

#include <chrono>

#include <fmt/format.h>

#include "commitments/clock.h"
#include "commitments/due.h"
#include "db/database.h"
#include "scheduler/add_task.h"
#include "sqlite/sqlite.h"
#include "user_time/time_text.h"
#include "util/json_instances.h"

namespace orv::commitments {

namespace {

// The task row's fields for a loop due at `due_at`.
struct Reminder {
  std::string name;
  std::string schedule;
  std::string payload;
};

Result<Reminder> reminder_for(std::int64_t loop_id, std::string_view due_at) {
  auto due = user_time::read_pattern(due_at, "%Y-%m-%d %H:%M:%S");
  if (!due) return fail(fmt::format("due_at {} is not naive UTC", due_at));
  // Never sooner than a minute from the moment of arming.
  const auto earliest = clock_now() + std::chrono::seconds(60);
  const auto fire = std::max(user_time::as_utc(*due), earliest);
  return Reminder{.name = reminder_task_name(loop_id),
                  .schedule = "at " + fmt_instant(fire),
                  .payload = nlohmann::json{{"loop_id", loop_id}}.dump()};
}

Result<Armed> settle(const Result<std::int64_t>& added, std::int64_t loop_id) {
  if (added) return Armed::kArmed;
  const std::string text = added.error().chain();
  if (text.find(sqlite::kNoRowsMessage) != std::string::npos) return Armed::kNothing;
  return fail(fmt::format("arm commitment:{}: {}", loop_id, text));
}

constexpr std::string_view kPayloadType = "commitment";
constexpr std::string_view kZone = "UTC";

}  // namespace

std::string reminder_task_name(std::int64_t loop_id) {
  return fmt::format("commitment:{}", loop_id);
}

Result<Armed> arm_reminder(db::Database& db, std::int64_t loop_id,
                           std::optional<std::string_view> due_at) {
  if (!due_at) return Armed::kNothing;
  auto r = reminder_for(loop_id, *due_at);
  if (!r) return fail(r.error());
  return settle(scheduler::add_task(db, r->name, r->schedule, r->payload, kPayloadType, true, kZone),
                loop_id);
}

Result<Armed> arm_reminder_on(sqlite::Connection& c, std::int64_t loop_id,
                              std::optional<std::string_view> due_at) {
  if (!due_at) return Armed::kNothing;
  auto r = reminder_for(loop_id, *due_at);
  if (!r) return fail(r.error());
  return settle(
      scheduler::add_task_on(c, r->name, r->schedule, r->payload, kPayloadType, true, kZone),
      loop_id);
}

}  // namespace orv::commitments
