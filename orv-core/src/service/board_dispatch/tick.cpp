// The dispatcher tick: the five bookkeeping steps over the running tasks
// (reclaim, crash, timeout, budget, promotion), then the gate in front of
// claiming and starting workers. Every stop a step makes commits with its
// run, status and event in one transaction, after re-reading the task, so
// a worker that closed its task in the meantime is left alone.
#include "board_dispatch/dispatcher.h"

#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "board/budget_types.h"
#include "board_dispatch/claim.h"
#include "board_dispatch/settings.h"
#include "board_spawn/pids.h"
#include "db/database.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::board::dispatcher {

namespace {

using Clock = std::chrono::system_clock;

// Brings the stored state of running tasks in line with their processes, clocks and budgets, then
// lets new work start. The steps that stop workers decide on a list read outside a transaction, so
// they read the task again inside one before changing it. Lapsed and crashed tasks go through the
// give-up rule, while overdue and over-budget ones are blocked directly. One TickReport gathers
// the counts of all steps. An error returned by a step ends the tick, and what earlier steps
// committed stays.
void say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// Zero and negative numbers count as no worker; on POSIX, signalling such a number would reach a
// whole process group or more.
bool has_pid(const Task& task) { return task.worker_pid && *task.worker_pid > 0; }

// The task as it is now, when it is still running the same worker and run
// as when the step read it.
Result<std::optional<Task>> still_running(BoardDatabase& store, const Task& seen) {
  auto now = store.get_task(seen.id);
  if (!now) return fail(now.error());
  // Status alone is not enough: a task stopped and started again in between is also "running", but
  // under another run or pid. The empty result is no error; it tells the caller to leave the task
  // alone.
  if (!*now || (*now)->status != "running" || (*now)->current_run_id != seen.current_run_id ||
      (*now)->worker_pid != seen.worker_pid)
    return std::optional<Task>();
  return *now;
}

// Reclaims the task for `reason` and applies the give-up rule, together
// with `extra` (the step's own event) in one transaction. False when the
// task was no longer running.
template <class Extra>
Result<bool> reclaim_and_judge(BoardDatabase& store, const DispatcherConfig& cfg, const Task& seen,
                               ReclaimReason reason, bool same_worker, TickReport& report, Extra&& extra) {
  // apply_give_up opens a transaction of its own inside this one, so the code relies on
  // in_one_transaction being usable when nested.
  return store.in_one_transaction<bool>([&]() -> Result<bool> {
    auto now = store.get_task(seen.id);
    if (!now) return fail(now.error());
    if (!*now || (*now)->status != "running") return false;
    // The crash step asks for this check because its evidence concerns one process only. The
    // lapsed-claim step passes false and needs just a running status.
    if (same_worker && ((*now)->worker_pid != seen.worker_pid || (*now)->current_run_id != seen.current_run_id))
      return false;
    // Must come before the give-up rule, which compares the failure count returned here with its
    // limit.
    auto failures = store.reclaim_task(seen.id, reason);
    if (!failures) return fail(failures.error());
    // Runs between the reclaim and the give-up rule, so the step's own event comes before a
    // "gave_up" event.
    if (auto e = extra(); !e) return fail(e.error());
    auto gave = apply_give_up(store, cfg, seen.id, *failures,
                              fmt::format("{} consecutive reclaims ({})", *failures, reclaim_reason_text(reason)),
                              report);
    if (!gave) return fail(gave.error());
    return true;
  });
}

Status reclaim_lapsed(BoardDatabase& store, const DispatcherConfig& cfg, Clock::time_point now,
                      TickReport& report) {
  auto ids = store.expired_claims(now);
  if (!ids) return fail(ids.error());
  for (const auto& id : *ids) {
    auto task = store.get_task(id);
    if (!task) return fail(task.error());
    // When the task cannot be found, only the id is filled in. reclaim_and_judge then looks it up
    // again and returns false if it is still absent.
    Task seen;
    seen.id = id;
    if (*task) {
      seen = **task;
      if (has_pid(seen) && spawn::pid_alive(*seen.worker_pid, id)) {
        say(fmt::format("[board.dispatcher] stale-claim reclaim: worker pid {} still alive for {}; "
                        "terminating before reclaim",
                        *seen.worker_pid, id));
        // The old worker is stopped before its task is released; otherwise a new worker could be
        // started while the old one still writes to the same workspace.
        spawn::terminate_graceful(*seen.worker_pid, id);
        spawn::untrack_pid(*seen.worker_pid);
      }
    }
    auto done = reclaim_and_judge(store, cfg, seen, ReclaimReason::Ttl, false, report,
                                  []() -> Status { return {}; });
    if (!done) return fail(done.error());
    // False means the task was no longer running, so there was nothing to count.
    if (*done) ++report.reclaimed;
  }
  return {};
}

Status detect_crashes(BoardDatabase& store, const DispatcherConfig& cfg, const std::filesystem::path& logs,
                      TickReport& report) {
  auto running = store.running_tasks();
  if (!running) return fail(running.error());
  for (const auto& task : *running) {
    // Without a usable pid there is nothing to probe, so the task is passed over here; claim
    // expiry and the runtime cap work without one.
    if (!has_pid(task) || spawn::pid_alive(*task.worker_pid, task.id)) continue;
    const std::int64_t pid = *task.worker_pid;
    const auto log = logs / (task.id + ".log");
    // The process is dead but its log ends in a result: the session finished and the task was
    // never closed. Such a task is blocked at once, without the failure count that the crash path
    // below uses.
    if (worker_exited_cleanly(log)) {
      auto stopped = store.in_one_transaction<bool>([&]() -> Result<bool> {
        auto now = still_running(store, task);
        if (!now) return fail(now.error());
        if (!*now) return false;
        // A task without a run has no run record to finish, but it is still blocked and still gets
        // its event.
        if (task.current_run_id) {
          if (auto s = store.finish_run(*task.current_run_id, RunOutcome::GaveUp, std::nullopt, std::nullopt,
                                        "protocol_violation: worker exited cleanly without calling board_complete");
              !s)
            return fail(s.error());
        }
        if (auto s = store.set_status(task.id, TaskStatus::Blocked); !s) return fail(s.error());
        nlohmann::json payload = {{"pid", pid}, {"reason", "clean exit without board_complete"}, {"log", log.string()}};
        if (auto e = store.append_event(task.id, "protocol_violation", payload, kSystemActor); !e)
          return fail(e.error());
        return true;
      });
      if (!stopped) return fail(stopped.error());
      if (*stopped) {
        ++report.protocol_violations;
        // This path does not call apply_give_up, so it raises that count itself; one such task
        // adds to both counters.
        ++report.gave_up;
      }
      continue;
    }
    spawn::untrack_pid(pid);
    // Passing true makes the reclaim depend on the same pid and run, so a task restarted since the
    // list was read is not charged with the old process's death.
    auto done = reclaim_and_judge(store, cfg, task, ReclaimReason::Crashed, true, report, [&]() -> Status {
      auto e = store.append_event(task.id, "crashed", nlohmann::json{{"pid", pid}}, kSystemActor);
      if (!e) return fail(e.error());
      return {};
    });
    if (!done) return fail(done.error());
    if (*done) ++report.crashed;
  }
  return {};
}

// Where a task's current run began: the run's start, else the task's last
// update.
Instant run_start(BoardDatabase& store, const Task& task) {
  if (task.current_run_id) {
    auto run = store.get_run(*task.current_run_id);
    // A failed lookup, a missing run and an unset start time are treated alike and fall through to
    // the task's last update, so none of them ends the tick.
    if (run && *run && (*run)->started_at != Instant{}) return (*run)->started_at;
  }
  return task.updated_at;
}

Status stop_overdue(BoardDatabase& store, const DispatcherConfig& cfg, Clock::time_point now,
                    TickReport& report) {
  auto running = store.running_tasks();
  if (!running) return fail(running.error());
  for (const auto& task : *running) {
    // The task's own cap wins whenever it is set, even at 0, which is exceeded as soon as one full
    // second has passed.
    const std::int64_t limit = task.max_runtime_seconds
                                   ? *task.max_runtime_seconds
                                   : static_cast<std::int64_t>(cfg.default_max_runtime_secs);
    // Fractions are dropped: with a cap of 60, a run of 60.9 seconds counts as 60 and goes on, and
    // at 61 it is stopped. A start time later than now gives a negative or zero value.
    const std::int64_t elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(now - run_start(store, task)).count();
    if (elapsed <= limit) continue;
    if (has_pid(task)) {
      // Done outside the transaction, so the store is not held while the process is being ended.
      spawn::terminate_graceful(*task.worker_pid, task.id);
      spawn::untrack_pid(*task.worker_pid);
    }
    auto stopped = store.in_one_transaction<bool>([&]() -> Result<bool> {
      // The worker may have closed its task before the signal took effect. Its own ending then
      // stands, and no timeout is recorded or counted.
      auto current = still_running(store, task);
      if (!current) return fail(current.error());
      if (!*current) return false;
      if (task.current_run_id) {
        if (auto s = store.finish_run(*task.current_run_id, RunOutcome::TimedOut, std::nullopt, std::nullopt,
                                      fmt::format("runtime cap {}s exceeded", limit));
            !s)
          return fail(s.error());
      }
      if (auto s = store.set_status(task.id, TaskStatus::Blocked); !s) return fail(s.error());
      nlohmann::json payload = {{"limit_seconds", limit}, {"elapsed_seconds", elapsed}};
      if (auto e = store.append_event(task.id, "timed_out", payload, kSystemActor); !e) return fail(e.error());
      return true;
    });
    if (!stopped) return fail(stopped.error());
    if (*stopped) ++report.timed_out;
  }
  return {};
}

Status enforce_budgets(BoardDatabase& store, TickReport& report) {
  auto running = store.running_tasks();
  if (!running) return fail(running.error());
  for (const auto& task : *running) {
    auto check = store.check_budget(task.id);
    if (!check) {
      // A budget that cannot be checked skips this task only, so the others are still examined; an
      // error while writing does end the step.
      say(fmt::format("[board.dispatcher] check_budget failed for {}: {}", task.id, check.error().chain()));
      continue;
    }
    if (const auto* soft = std::get_if<BudgetCheck::SoftWarning>(&check->state)) {
      auto warned = store.in_one_transaction<bool>([&]() -> Result<bool> {
        nlohmann::json payload = {{"used_usd", soft->used}, {"soft_cap_usd", soft->soft}};
        if (auto e = store.append_event(task.id, "budget_warning", payload, kSystemActor); !e)
          return fail(e.error());
        (void)store.mark_budget_soft_warned(task.id);
        return true;
      });
      if (!warned) return fail(warned.error());
      // A soft warning leaves the worker running; only an exceeded cap stops it.
      continue;
    }
    const auto* over = std::get_if<BudgetCheck::Exceeded>(&check->state);
    // Other states of the check need no action.
    if (!over) continue;
    if (has_pid(task)) spawn::terminate_graceful(*task.worker_pid, task.id);
    const std::string_view kind = cap_kind_text(over->kind);
    auto stopped = store.in_one_transaction<bool>([&]() -> Result<bool> {
      // As with the timeout, the task is read again after the process was told to end, so a
      // completion that got in first is not overwritten.
      auto current = still_running(store, task);
      if (!current) return fail(current.error());
      if (!*current) return false;
      if (task.current_run_id) {
        if (auto s = store.finish_run(*task.current_run_id, RunOutcome::BudgetExceeded, std::nullopt,
                                      std::nullopt,
                                      fmt::format("{} cap {} exceeded (used {})", kind, over->cap, over->used));
            !s)
          return fail(s.error());
      }
      if (auto s = store.set_status(task.id, TaskStatus::Blocked); !s) return fail(s.error());
      nlohmann::json payload = {{"kind", kind}, {"used", over->used}, {"cap", over->cap}};
      if (auto e = store.append_event(task.id, "budget_exceeded", payload, kSystemActor); !e)
        return fail(e.error());
      return true;
    });
    if (!stopped) return fail(stopped.error());
    if (*stopped) ++report.budget_exceeded;
  }
  return {};
}

Status promote(BoardDatabase& store, TickReport& report) {
  // The promotions and their events share one transaction, so a promoted task is not left without
  // its event when writing one fails.
  auto ids = store.in_one_transaction<std::vector<std::string>>([&]() -> Result<std::vector<std::string>> {
    auto promoted = store.promote_unblocked();
    if (!promoted) return fail(promoted.error());
    for (const auto& id : *promoted)
      if (auto e = store.append_event(id, "promoted", nlohmann::json::object(), kSystemActor); !e)
        return fail(e.error());
    return promoted;
  });
  if (!ids) return fail(ids.error());
  // Added only after the transaction has succeeded, so a failed promotion leaves the count alone.
  report.promoted += ids->size();
  return {};
}

// The memory database for the workers' recall, when the file is there and
// opens.
std::shared_ptr<db::Database> open_memory(const std::filesystem::path& project_root) {
  const auto path = project_root / "memory.db";
  std::error_code ec;
  // The error-code form does not throw. A missing file is passed over silently because recall is
  // optional, while a file that will not open is reported below.
  const auto st = std::filesystem::status(path, ec);
  if (ec || st.type() == std::filesystem::file_type::not_found) return nullptr;
  auto text = path.u8string();
  // In C++20 u8string() returns char8_t text, which does not convert to std::string, so the bytes
  // are copied across.
  std::string as_text(text.begin(), text.end());
  if (!util::is_valid_utf8(as_text)) as_text = "memory.db";
  auto mem = db::Database::open_immutable(as_text);
  if (!mem) {
    say(fmt::format("[board.dispatcher] could not open memory.db for recall: {}", mem.error().chain()));
    // A null pointer means no recall; the tick carries on and hands it to claim_and_spawn.
    return nullptr;
  }
  return *mem;
}

}  // namespace

DispatcherConfig DispatcherConfig::from_env() {
  DispatcherConfig cfg;
  auto raw = env::get("ORV_BOARD_MAX_CONCURRENT");
  std::optional<std::uint64_t> value;
  // Trimmed first, so " 4 " gives 4, whereas the daily limit refuses white space.
  if (raw) value = util::parse_u64(util::trim(*raw));
  // Unset and invalid values both give 3; a valid 0 stays 0.
  cfg.max_concurrent = value.value_or(3);
  return cfg;
}

Result<bool> apply_give_up(BoardDatabase& store, const DispatcherConfig& cfg, std::string_view task_id,
                           std::int64_t failures, std::string_view reason, TickReport& report) {
  // The sign is tested first because the cast would turn -1 into a huge number that passes nearly
  // any limit. With a limit of 3, two failures return false and the third blocks the task.
  if (failures < 0 || static_cast<std::uint64_t>(failures) < cfg.circuit_breaker_limit) return false;
  // Status and event are written together, so a blocked task carries the reason it was given up.
  auto given = store.in_one_transaction<bool>([&]() -> Result<bool> {
    if (auto s = store.set_status(task_id, TaskStatus::Blocked); !s) return fail(s.error());
    auto e = store.append_event(task_id, "gave_up", nlohmann::json{{"reason", reason}}, kSystemActor);
    if (!e) return fail(e.error());
    return true;
  });
  if (!given) return fail(given.error());
  ++report.gave_up;
  return true;
}

Result<TickReport> dispatch_tick(BoardDatabase& store, const DispatcherConfig& cfg,
                                 const std::filesystem::path& project_root,
                                 const std::shared_ptr<db::Database>& core, bool dry_run) {
  TickReport report;
  // One reading serves both claim expiry and the runtime cap, so time spent in the steps
  // themselves does not count against a task.
  const auto now = Clock::now();
  // Read once at the start; a change made while the steps run takes effect at the next tick.
  const bool paused = is_paused();
  auto memory = open_memory(project_root);

  if (auto s = reclaim_lapsed(store, cfg, now, report); !s) return fail(s.error());
  // detect_crashes looks here for a file named after the task id with ".log" added, so this folder
  // must match the one the workers' logs are written to.
  if (auto s = detect_crashes(store, cfg, project_root / ".orv" / "board" / "logs", report); !s)
    return fail(s.error());
  if (auto s = stop_overdue(store, cfg, now, report); !s) return fail(s.error());
  if (auto s = enforce_budgets(store, report); !s) return fail(s.error());
  // Comes after the stopping steps and before claiming, so a task promoted here is already in its
  // new state when claim_and_spawn runs.
  if (auto s = promote(store, report); !s) return fail(s.error());

  // A dry run leaves out claiming and starting only. The steps above have already written to the
  // store and may have ended processes.
  if (dry_run) return report;
  if (paused) {
    say("[board.dispatcher] paused (ORV_BOARD_PAUSE=1); skipping claim+spawn");
    return report;
  }
  // Either switch opens the gate. With both off the tick still succeeds and reports its
  // bookkeeping, without printing a message.
  if (!real_spawn_enabled() && !placeholder_spawn_enabled()) return report;
  if (auto s = claim_and_spawn(store, cfg, project_root, core, memory, report); !s) return fail(s.error());
  return report;
}

}  // namespace orv::board::dispatcher
