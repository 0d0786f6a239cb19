// The worker's seeded jobs, in the order it handles them.
#include "cli/worker/seeding.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

#include "scheduler/add_task.h"
#include "scheduler/schedule_text.h"
#include "cli/worker/checkin.h"
#include "cloud/cloud.h"
#include "db/database.h"
#include "project/output.h"
#include "stack_registry/stack_registry.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::worker {

namespace {

// Brings the rows of `scheduled_tasks` in line with the environment, job by job. A job described
// by a SyncedJob constant goes through create_or_sync: its switch is read first, then an enabled
// row of its name is looked for, and the row is either added or has its schedule rewritten. The
// digest and the check-in have functions of their own, because they run unless switched off.
// Nothing is remembered between starts: variables and rows are read anew, and once they agree a
// further start writes and prints nothing.
void say(std::string_view line) { project::print_error_text(std::string(line) + "\n"); }

// How a job's schedule variable is read: cleaned (empty means the default)
// or raw (only unset means the default, the empty text is handed on).
enum class ScheduleRead { cleaned, raw };

// A job of the create-or-sync rule. The statements name the job in their
// text, one fixed text per job.
struct SyncedJob {
  // Looked up to find an enabled row and handed to add_task, so it must match the name spelled out
  // in both statements; nothing binds it there.
  std::string_view name;
  std::string_view switch_var;
  std::string_view schedule_var;
  ScheduleRead read;
  std::string_view default_value;  // of the variable
  std::string_view payload;
  std::string_view payload_type;
  std::string_view select_sql;
  // Has no enabled filter, unlike select_sql: disabled rows of the same name get the new schedule
  // too.
  std::string_view update_sql;
  std::string_view prefix = "";  // before the value: the heartbeat's is an interval
  bool schedule_in_created_line = true;
};

// With no interval set, add_task gets "every 15m" and the row keeps "15m" with the kind "every",
// so later starts compare 15m with 15m.
constexpr SyncedJob kHeartbeat{
    .name = "orv-heartbeat",
    .switch_var = "ORV_HEARTBEAT_ENABLED",
    .schedule_var = "ORV_HEARTBEAT_INTERVAL",
    .read = ScheduleRead::cleaned,
    .default_value = "15m",
    .payload = "heartbeat",
    .payload_type = "gateway_chat",
    .select_sql =
        "SELECT schedule FROM scheduled_tasks WHERE name = 'orv-heartbeat' AND enabled = 1",
    .update_sql = "UPDATE scheduled_tasks SET schedule = ?1 WHERE name = 'orv-heartbeat'",
    .prefix = "every ",
    .schedule_in_created_line = false};
constexpr SyncedJob kJanitor{
    .name = "memory-janitor",
    .switch_var = "ORV_JANITOR_ENABLED",
    .schedule_var = "ORV_JANITOR_SCHEDULE",
    .read = ScheduleRead::cleaned,
    .default_value = "0 2 * * *",
    .payload = "mem janitor",
    .payload_type = "query",
    .select_sql =
        "SELECT schedule FROM scheduled_tasks WHERE name = 'memory-janitor' AND enabled = 1",
    .update_sql = "UPDATE scheduled_tasks SET schedule = ?1 WHERE name = 'memory-janitor'"};
// Handled last and in this order. On a fresh database an empty schedule variable gives the first
// two their default, while the last two hand it on and add_task refuses it, leaving no row.
constexpr SyncedJob kSkillJobs[] = {
    {.name = "skill-proposer",
     .switch_var = "ORV_SKILL_PROPOSER_ENABLED",
     .schedule_var = "ORV_SKILL_PROPOSER_SCHEDULE",
     .read = ScheduleRead::cleaned,
     .default_value = "0 3 * * *",
     .payload = "skill propose",
     .payload_type = "query",
     .select_sql =
         "SELECT schedule FROM scheduled_tasks WHERE name = 'skill-proposer' AND enabled = 1",
     .update_sql = "UPDATE scheduled_tasks SET schedule = ?1 WHERE name = 'skill-proposer'"},
    {.name = "skill-optimizer",
     .switch_var = "ORV_SKILL_OPTIMIZER_ENABLED",
     .schedule_var = "ORV_SKILL_OPTIMIZER_SCHEDULE",
     .read = ScheduleRead::cleaned,
     .default_value = "0 4 * * 7",
     .payload = "skill optimize-routing",
     .payload_type = "query",
     .select_sql =
         "SELECT schedule FROM scheduled_tasks WHERE name = 'skill-optimizer' AND enabled = 1",
     .update_sql = "UPDATE scheduled_tasks SET schedule = ?1 WHERE name = 'skill-optimizer'"},
    {.name = "skill-auto-promoter",
     .switch_var = "ORV_SKILL_AUTO_PROMOTE",
     .schedule_var = "ORV_SKILL_AUTO_PROMOTE_SCHEDULE",
     .read = ScheduleRead::raw,
     .default_value = "30 3 * * *",
     .payload = "skill auto-promote",
     .payload_type = "query",
     .select_sql =
         "SELECT schedule FROM scheduled_tasks WHERE name = 'skill-auto-promoter' AND enabled = 1",
     .update_sql = "UPDATE scheduled_tasks SET schedule = ?1 WHERE name = 'skill-auto-promoter'"},
    {.name = "skill-curriculum",
     .switch_var = "ORV_SKILL_CURRICULUM_ENABLED",
     .schedule_var = "ORV_SKILL_CURRICULUM_SCHEDULE",
     .read = ScheduleRead::raw,
     .default_value = "0 5 * * 7",
     .payload = "skill curriculum",
     .payload_type = "query",
     .select_sql =
         "SELECT schedule FROM scheduled_tasks WHERE name = 'skill-curriculum' AND enabled = 1",
     .update_sql = "UPDATE scheduled_tasks SET schedule = ?1 WHERE name = 'skill-curriculum'"},
};

// On only for "1" or "true" in any case, untrimmed.
bool opted_in(std::string_view var) {
  const auto value = env::get(var);
  return value && (*value == "1" || util::ascii_iequals(*value, "true"));
}

// Unset and blank both come back empty. Cleaning takes off quotes and a trailing comment: `'0' #
// off` gives 0 and `# nothing` gives the empty text.
std::string cleaned_env(std::string_view var) {
  const auto value = env::get(var);
  return value ? scheduler::clean_schedule_text(*value) : std::string();
}

std::string wanted_schedule(const SyncedJob& job) {
  std::string value;
  if (job.read == ScheduleRead::raw) {
    value = env::get(job.schedule_var).value_or(std::string(job.default_value));
  } else {
    value = cleaned_env(job.schedule_var);
    if (value.empty()) value = job.default_value;
  }
  return std::string(job.prefix) + value;
}

// A switched-off job is left before any query: a row it already has is neither disabled nor
// removed here.
void create_or_sync(db::Database& db, const SyncedJob& job) {
  if (!opted_in(job.switch_var)) return;
  const std::string wanted = wanted_schedule(job);
  // A failed lookup counts as no enabled row, and so does a disabled row, which then stays beside
  // the new one.
  if (!db.has_enabled_task_named(job.name).value_or(false)) {
    auto id = scheduler::add_task(db, job.name, wanted, job.payload, job.payload_type, false,
                                  std::nullopt);
    if (!id)
      say(fmt::format("[qo worker] failed to create {}: {}", job.name, id.error().message()));
    else if (!job.schedule_in_created_line)
      say(fmt::format("[qo worker] created {} task (id={})", job.name, *id));
    else
      say(fmt::format("[qo worker] created {} task (id={}, schedule={})", job.name, *id, wanted));
    return;
  }
  // Compared and written in the form the task was stored in: an interval
  // is kept without its "every ", so writing the whole text would leave a
  // row that no longer reads as its own kind.
  const std::string stored = scheduler::split_schedule_text(wanted).schedule;
  // A failed read and a missing row both give the empty text, which differs from a real schedule
  // and so leads on to the UPDATE.
  auto current = db.with([&](db::Connection& c) { return c.query_optional_text(job.select_sql); });
  const std::string old = current ? current->value_or("") : "";
  if (old == stored) return;
  auto updated = db.with([&](db::Connection& c) { return c.execute(job.update_sql, stored); });
  if (!updated)
    say(fmt::format("[qo worker] failed to sync {} schedule: {}", job.name,
                    updated.error().message()));
  else
    say(fmt::format("[qo worker] synced {} schedule: {} \u2192 {}", job.name, old, stored));
}

// Has a fixed schedule and no sync step: once an enabled row exists, whatever its schedule, it is
// left as it is.
void create_digest(db::Database& db) {
  const auto enabled = env::get("ORV_DIGEST_ENABLED");
  // Trimmed but not unquoted: " 0 " switches the digest off, while unset, "false" and a quoted '0'
  // leave it on.
  if (enabled && util::trim(*enabled) == "0") return;
  if (db.has_enabled_task_named("memory-digest").value_or(false)) return;
  auto id = scheduler::add_task(db, "memory-digest", "0 7 * * 1", "mem digest --week", "query",
                                false, std::nullopt);
  if (!id)
    say(fmt::format("[qo worker] failed to create memory-digest: {}", id.error().message()));
  else
    say(fmt::format(
        "[qo worker] created memory-digest task (id={}, Monday 07:00 on the person's clock)", *id));
}

void checkin(db::Database& db) {
  if (env::get("ORV_CHECKIN_ENABLED") && cleaned_env("ORV_CHECKIN_ENABLED") == "0") return;
  // Three results: an error, whose message is logged without its causes; an empty optional, when
  // nothing had to change, which prints nothing; or the created or moved task.
  auto outcome = seed_daily_checkin(db, stack_registry::is_cloud_stack(), cloud::member_id());
  if (!outcome)
    say(fmt::format("[qo worker] daily-checkin: {}", outcome.error().message()));
  else if (*outcome)
    say(
        fmt::format("[qo worker] daily-checkin task {} (id={}, every day `{}` on the person's "
                    "clock)",
                    (*outcome)->action, (*outcome)->id, (*outcome)->schedule));
}

}  // namespace

// The order sets the order of the log lines and, in an empty table, of the ids. Each step reports
// its own failure and returns nothing, so a refused job does not hold up the next.
void seed_default_schedules(db::Database& db) {
  create_or_sync(db, kHeartbeat);
  create_or_sync(db, kJanitor);
  create_digest(db);
  checkin(db);
  for (const SyncedJob& job : kSkillJobs) create_or_sync(db, job);
}

}  // namespace orv::worker
