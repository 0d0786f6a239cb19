// The automations tick and the run by hand.
#include "automations/run_due.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "automations/breaker.h"
#include "automations/run_automation.h"
#include "automations/run_lock.h"
#include "automations/run_records.h"
#include "automations/select_due.h"
#include "project/paths.h"
#include "util/env.h"
#include "util/json_instances.h"

namespace orv::automations {
namespace {

using std::chrono::system_clock;

RunInput input_of(const DueAutomation& row) {
  RunInput in;
  in.id = row.id;
  in.name = row.name;
  in.trigger_json = row.trigger_json;
  in.actions_json = row.actions_json;
  in.notify_json = row.notify_json;
  in.state_json = row.state_json.value_or("{}");
  in.interval_minutes = row.interval_minutes;
  in.post_to_chat = row.post_to_chat != 0;
  in.max_events = std::max<std::int64_t>(row.max_events_per_run, 1);
  return in;
}

bool debug() { return env::is_set("DEBUG"); }

// One run under the lock already held; true when it completed.
bool run_one(db::Database& db, const std::filesystem::path& program, const std::filesystem::path& root,
             const DueAutomation& row) {
  const RunInput in = input_of(row);
  const std::string started_at = run_instant(system_clock::now());
  auto done = run_automation(db, program, root, in);
  if (done) return true;
  // The failure text is the error's own message, without its causes.
  handle_failed_run(db, root, in, started_at, done.error().message());
  return false;
}

// The row of `id` read afresh, or nothing when it is gone.
std::optional<DueAutomation> reread(db::Database& db, std::int64_t id, system_clock::time_point now) {
  auto rows = select_due(db, now, id);
  if (!rows || rows->empty()) return std::nullopt;
  return rows->front();
}

}  // namespace

Result<std::uint64_t> run_due(db::Database& db, const std::filesystem::path& program,
                              const std::filesystem::path& root, std::optional<std::int64_t> automation_id) {
  if (automation_id) {
    // A run by hand waits for a tick's run of the same automation, then
    // reads the row that run left, so no event fires twice.
    auto lock = take_run_lock(root, *automation_id, util::kWaitForever);
    if (!lock) return fail(lock.error());
    auto rows = select_due(db, system_clock::now(), automation_id);
    if (!rows) return fail(rows.error());
    std::uint64_t completed = 0;
    for (const auto& row : *rows) completed += run_one(db, program, root, row) ? 1 : 0;
    return completed;
  }
  const auto now = system_clock::now();
  auto rows = select_due(db, now, std::nullopt);
  if (!rows) return fail(rows.error());
  std::uint64_t completed = 0;
  for (const auto& row : *rows) {
    auto lock = take_run_lock(root, row.id, std::chrono::milliseconds::zero());
    if (!lock) {
      if (lock.error().code() != EWOULDBLOCK)
        std::fputs(fmt::format("[automations] {}: {}\n", row.name, lock.error().chain()).c_str(), stderr);
      else if (debug())
        std::fputs(fmt::format("[automations] {} is running elsewhere; left due\n", row.name).c_str(), stderr);
      continue;
    }
    // Another run may have finished between the read and the lock: run only
    // what is still due, with the state that run stored.
    const auto still = automation_still_due(db, row.id, now);
    if (!still || !*still) continue;
    const auto fresh = reread(db, row.id, now);
    if (!fresh) continue;
    completed += run_one(db, program, root, *fresh) ? 1 : 0;
  }
  return completed;
}

Result<std::uint64_t> tick_task(db::Database& db, const std::filesystem::path& root) {
  return run_due(db, project::resolve_self_executable(), root, std::nullopt);
}

Result<std::optional<nlohmann::json>> run_now(db::Database& db, const std::filesystem::path& program,
                                              const std::filesystem::path& root, std::int64_t id) {
  auto claimed = claim_automation_for_run(db, id);
  if (!claimed) return fail(claimed.error());
  if (*claimed == 0) return std::optional<nlohmann::json>{};
  if (auto ran = run_due(db, program, root, id); !ran) return fail(ran.error());
  auto last = last_automation_run(db, id);
  return std::optional<nlohmann::json>(last ? std::move(*last) : nlohmann::json(nullptr));
}

Result<std::optional<nlohmann::json>> run_now_task(db::Database& db, const std::filesystem::path& root,
                                                   std::int64_t id) {
  return run_now(db, project::resolve_self_executable(), root, id);
}

}  // namespace orv::automations
