// One tick of the scheduler: its gates, lock files, caps and the dispatch
// to the payload kinds.
#include "scheduler/tick.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <system_error>
#include <vector>

#include "db/database.h"
#include "project/paths.h"
#include "scheduler/after_run.h"
#include "scheduler/in_process.h"
#include "scheduler/kinds.h"
#include "scheduler/lock_files.h"
#include "scheduler/run_records.h"
#include "scheduler/schedule_text.h"
#include "scheduler/sessions.h"
#include "user_time/user_time.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::scheduler {

namespace fs = std::filesystem;

namespace {

// Runs one pass over the due tasks. The tick first re-times tasks tied to the user's zone and
// checks the daily run count, then takes the due rows in order: dependencies, lock, a second due
// check, optional planning, load caps and finally the kind's runner. One clock reading serves the
// whole pass, so queries and runners agree on the time. Rows run one after another, at most two
// per pass, and the result is how many ran. Limits come from environment variables that are read
// again on use, with a default when the value can't be parsed.
bool debug_on() { return env::is_set("DEBUG"); }

// The line break is joined on first so that the whole line goes out in one write, which makes it
// less likely to be mixed with output from other processes.
void line(std::string_view text) {
  const std::string out = std::string(text) + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
}

void debug(std::string_view text) {
  if (debug_on()) line(text);
}

std::optional<std::uint64_t> env_u64(std::string_view name) {
  return util::parse_u64(env::get(name));
}

// A value too large for 32 bits counts as unset. A plain cast would turn 4294967296 into 0.
std::optional<std::uint32_t> env_u32(std::string_view name) {
  auto v = env_u64(name);
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

// Both fields come from a single reading, so the text used in queries and the time point used for
// scheduling name the same instant.
TickClock read_clock() {
  TickClock clock;
  clock.start = std::chrono::system_clock::now();
  clock.now_text = instant_text(std::chrono::time_point_cast<std::chrono::nanoseconds>(clock.start));
  return clock;
}

user_time::UtcDateTime start_of(const TickClock& clock) {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(clock.start);
}

// Step 1: re-time the "@user" tasks once the person's zone reads otherwise.
void retime_user_zone_tasks(db::Database& core, const TickClock& clock) {
  const user_time::UserZone zone = user_time::user_tz();
  // A zone without a name of its own is stored as "host", so switching between a named zone and
  // the host's also shows up as a change.
  const std::string zone_text = zone.kind() == user_time::UserZone::Kind::kNamed
                                    ? std::string(zone.name())
                                    : std::string("host");
  if (core.get_metadata("scheduler.last_user_zone") == zone_text) return;
  std::size_t rebased = 0;
  if (auto rows = user_zone_tasks(core)) {
    for (const ZoneTask& row : *rows) {
      // Counted only when a next time was found and also stored; a row that fails either step does
      // not stop the others.
      auto next = next_run_for_task(core, row.id, row.schedule, row.schedule_type, start_of(clock));
      if (next && set_next_run_at(core, row.id, instant_text(*next))) ++rebased;
    }
  }
  (void)store_metadata(core, "scheduler.last_user_zone", zone_text);
  if (rebased > 0)
    line(fmt::format("[scheduler] user zone is now {} \u2014 rebased {} task(s)", zone_text,
                     rebased));
}

// Step 5.1: the first pending dependency, if any.
bool blocked_by_dependencies(db::Database& core, const DueTaskRow& row) {
  // The list is comma-separated and may mix ids and names: "12, backup," checks task 12, then the
  // name backup, and skips the empty piece at the end. A listed task counts as pending while it is
  // enabled. A piece that parses as a number is always taken as an id, and a lookup that fails
  // does not block.
  const std::optional<std::string> deps = task_depends_on(core, row.id);
  if (!deps || util::trim(*deps).empty()) return false;
  std::string_view rest = *deps;
  for (;;) {
    // Without a further comma this is npos, and substr then gives all that remains, so the last
    // piece is checked before the loop ends.
    const auto comma = rest.find(',');
    const std::string_view piece = util::trim(rest.substr(0, comma));
    if (!piece.empty()) {
      const auto id = util::parse_i64(piece);
      const Result<bool> pending =
          id ? core.is_task_enabled(*id) : core.has_enabled_task_named(piece);
      if (pending && *pending) {
        debug(fmt::format("[scheduler] task {} blocked by dependencies: {}", row.name, *deps));
        return true;
      }
    }
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

// Matches the word anywhere and in any case, so "Run AUTONOMOUSLY" counts too. The tick passes the
// stored payload, not the planner's text, so planning can't change which lock a row needs.
bool is_autonomous(std::string_view payload) {
  return util::to_lower(payload).find("autonomous") != std::string::npos;
}

// The locks one row holds while it is handled; released in reverse order
// of taking (the task lock, then the autonomous one).
struct RowGuards {
  // A row takes only one of the two: the shared lock if it is autonomous, otherwise the lock for
  // its own id. Members are destroyed in reverse order of declaration, so leaving the loop body
  // early follows the same order as release().
  LockFileGuard autonomous;
  LockFileGuard task;
  void release() {
    task.release();
    autonomous.release();
  }
};

// The names must match those kind_for returns. One added there without a branch here would fall
// through and run as a command.
void run_kind(const KindContext& ctx) {
  const std::string_view kind = kind_for(ctx.row, ctx.payload);
  if (kind == "in-process") return run_in_process_job(ctx);
  if (kind == "heartbeat") return run_heartbeat_task(ctx);
  if (kind == "skill_run") return run_skill_run_task(ctx);
  if (kind == "commitment") return run_commitment_task(ctx);
  if (kind == "skill") return run_skill_task(ctx);
  if (kind == "script") return run_script_task(ctx);
  if (kind == "notify") return run_notify_task(ctx);
  if (kind == "webhook") return run_webhook_task(ctx);
  if (kind == "mcp_tool") return run_mcp_tool_task(ctx);
  if (kind == "check") return run_check_task(ctx);
  return run_command_task(ctx);
}

// Step 5.5: the planner's task text for an autonomous row.
void plan(KindContext& ctx, const fs::path& root, db::Database& core) {
  const fs::path memory_path = root / "memory.db";
  auto memory = db::Database::open_immutable(memory_path.string());
  // A memory.db that can't be opened is passed to the planner as null rather than ending the
  // planning. The pointer is borrowed from the result above, which has to outlive the call.
  db::Database* memory_db = memory ? memory->get() : nullptr;
  auto step = plan_next_task(root, core, memory_db, ctx.row.payload);
  if (!step) {
    debug(fmt::format("[scheduler] planning step failed: {}, using payload",
                      step.error().message()));
    return;
  }
  // A blank task keeps the row's own payload, but the schedule below is taken over either way.
  // After a failed step neither is touched.
  if (step->task && !util::trim(*step->task).empty()) {
    debug("[scheduler] planning step returned task, running it");
    ctx.payload = *step->task;
  }
  ctx.follow_up_schedule = step->schedule;
}

}  // namespace

// Values outside the 32-bit range fall back to 1000. Zero and negative numbers are accepted, and
// since the tick stops once the count reaches the limit, they stop every run.
std::int64_t max_runs_per_day() {
  auto v = util::parse_i64(env::get("ORV_SCHEDULER_MAX_RUNS_PER_DAY"));
  if (!v || *v < std::numeric_limits<std::int32_t>::min() ||
      *v > std::numeric_limits<std::int32_t>::max())
    return 1000;
  return *v;
}

// Takes four fifths of the setting, but at least 3: 10 gives 8, while 2 gives 1 and is raised to
// 3. The 16 used without a setting is not scaled. Multiplying in 64 bits keeps large settings from
// overflowing.
std::uint32_t process_limit() {
  auto v = env_u32("ORV_MAX_PROCESSES");
  if (!v) return 16;
  return std::max<std::uint32_t>(static_cast<std::uint32_t>(std::uint64_t{*v} * 4 / 5), 3);
}

std::uint32_t claude_pool_limit() { return env_u32("ORV_MAX_CLAUDE_POOL").value_or(12); }

std::uint64_t task_timeout_secs() {
  return env_u64("ORV_SCHEDULER_TASK_TIMEOUT_SECS").value_or(300);
}

// The order decides: an in-process payload wins over any type, and the heartbeat's name wins over
// the row's payload type. Unknown types become commands.
std::string_view kind_for(const DueTaskRow& row, std::string_view effective_payload) {
  if (in_process_job(effective_payload)) return "in-process";
  if (row.name == "orv-heartbeat" || row.payload_type == "gateway_chat") return "heartbeat";
  static constexpr std::string_view kTyped[] = {"skill",   "script",   "notify",    "webhook",
                                                "mcp_tool", "skill_run", "commitment"};
  for (std::string_view type : kTyped)
    if (row.payload_type == type) return type;
  if (row.payload_type == "health_check" || row.payload_type == "memory_query") return "check";
  return "command";
}

// Fails when the due rows can't be read or the autonomous lock can't be taken for a reason other
// than being held. Such an error ends the pass at once; rows already run stay run.
Result<std::uint64_t> tick(db::Database& core, const fs::path& root, const fs::path& exe,
                           const TickSeams& seams) {
  const TickClock clock = read_clock();
  // Has to come before the due query, because it moves next run times and so changes which rows
  // are due.
  retime_user_zone_tasks(core, clock);

  const std::int64_t limit = max_runs_per_day();
  // A count that can't be read is taken as 0, so the tick goes on.
  const std::int64_t today = core.get_daily_run_count().value_or(0);
  if (today >= limit) {
    debug(fmt::format("[scheduler] rate limit reached ({} runs today, max {})", today, limit));
    return 0;
  }

  auto rows = due_tasks(core, clock.now_text);
  if (!rows) return fail(rows.error());
  const fs::path product = root / ".orv";
  const fs::path autonomous_lock = product / "scheduler.lock";
  const fs::path approved = product / "autonomous_approved";

  sweep_lock_files(product);

  std::uint64_t handled = 0;
  for (const DueTaskRow& row : *rows) {
    if (blocked_by_dependencies(core, row)) continue;
    RowGuards guards;
    const bool autonomous = is_autonomous(row.payload);
    if (autonomous) {
      std::error_code ec;
      // With the error code form a failed check reads as false, so the row is skipped unless the
      // approval file is known to exist.
      if (!fs::exists(approved, ec)) {
        debug(fmt::format(
            "[scheduler] skipping autonomous task {} (create .orv/autonomous_approved to allow)",
            row.name));
        continue;
      }
      // Only an early way out. Another process may take the lock right after this check, so
      // take_lock below has the final say.
      if (fs::exists(autonomous_lock, ec)) {
        debug(fmt::format(
            "[scheduler] skipping autonomous task {} (another autonomous run in progress)",
            row.name));
        continue;
      }
      fs::create_directories(product, ec);
      if (ec) debug(fmt::format("[scheduler] failed to create .qo dir: {}", ec.message()));
      Error error("");
      const LockTake took = take_lock(autonomous_lock, guards.autonomous, &error);
      if (took == LockTake::held_elsewhere) {
        debug(fmt::format("[scheduler] skipping autonomous task {} (lock held)", row.name));
        continue;
      }
      if (took == LockTake::failed) return fail(error);
    } else {
      std::error_code ec;
      fs::create_directories(product, ec);
      if (take_lock(task_lock_path(product, row.id), guards.task) == LockTake::held_elsewhere) {
        debug(fmt::format("[scheduler] skipping task {} (already running, lock held)", row.name));
        continue;
      }
    }

    // The rows were read before the loop, so another tick may have run this one and let go of its
    // lock since. Asking again while holding the lock catches that. If the query itself fails, the
    // row goes on.
    if (auto due = core.is_task_due(row.id, clock.now_text); due && !*due) {
      debug(fmt::format("[scheduler] skipping task {} (another tick already ran it)", row.name));
      continue;
    }

    KindContext ctx;
    ctx.core = &core;
    ctx.row = row;
    ctx.payload = row.payload;
    ctx.autonomous = autonomous;
    ctx.clock = clock;
    ctx.root = root;
    ctx.exe = exe;
    if (autonomous && use_planning()) plan(ctx, root, core);

    // Counted anew for each row, as the run before it may have changed the load. Without this seam
    // the count is 0, which never exceeds the cap.
    const std::uint32_t running = seams.running_instances ? seams.running_instances() : 0;
    const std::uint32_t sessions =
        seams.assistant_sessions ? seams.assistant_sessions() : count_claude_sessions();
    const std::uint32_t process_cap = process_limit();
    const std::uint32_t pool_cap = claude_pool_limit();
    std::string reason;
    // The caps themselves are still allowed: with a limit of 16, 16 running processes pass and 17
    // defer the row. If both caps are exceeded, the process limit is the reason given.
    if (running > process_cap)
      reason = fmt::format("orv-core process limit ({} running, limit {}) \u2014 possible "
                           "accumulation leak",
                           running, process_cap);
    else if (sessions > pool_cap)
      reason = fmt::format("gateway claude-pool limit ({} sessions, limit {})", sessions, pool_cap);
    if (!reason.empty()) {
      // Written even without DEBUG, unlike the skips above, and also recorded as a deferred run.
      line(fmt::format("[scheduler] DEFERRED task {} \u2014 {}", row.name, reason));
      (void)core.record_deferred_run(row.id, row.name, reason);
      continue;
    }

    // Only rows that ran count towards the two, so skipped or deferred ones don't use up a place.
    // The rest stay due for a later tick.
    if (handled >= 2) {
      debug("[scheduler] max concurrent tasks (2) reached, deferring remaining");
      break;
    }
    debug(fmt::format("[scheduler] running task {} (id={})", row.name, row.id));
    ctx.time_limit_secs = task_timeout_secs();
    run_kind(ctx);
    ++handled;
    // Released only after the runner returns, so the lock covers the whole run.
    guards.release();
  }
  return handled;
}

Result<std::uint64_t> tick_job(db::Database& core, const fs::path& root, const TickSeams& seams) {
  return tick(core, root, project::resolve_self_executable(), seams);
}

}  // namespace orv::scheduler
