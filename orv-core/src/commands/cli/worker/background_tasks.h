// The parts of the worker's background tasks that its start function puts
// together, apart so that tests drive them with a clock of their own and a
// line sink: the switches, the plan of what starts, the round timing, and
// each task's round with the lines it prints.
//
// A round object keeps its task's state between rounds and belongs to that
// one task's thread; SchedulerRounds alone is shared with the jobs it starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/worker/context.h"
#include "cloud/state.h"
#include "daemon/task_frame.h"
#include "loops/run_pass.h"
#include "util/error.h"

namespace orv::worker {

// Where a task's lines go: one call per line, without its line end.
using LineSink = std::function<void(std::string_view)>;
// Standard error, each line followed by a line end.
LineSink stderr_lines();

// The environment switches of the tasks, read once at start.
struct BackgroundSwitches {
  bool scheduler = true;                    // ORV_WORKER_SCHEDULER
  std::uint64_t interval_secs = 60;         // ORV_WORKER_SCHEDULER_INTERVAL_SECS
  std::uint64_t max_inflight = 3;           // ORV_SCHEDULER_MAX_INFLIGHT
  bool safety_reminders = true;             // the scheduler's switch and the reminders' own
  bool cloud = false;                       // ORV_STACK
  bool auto_update = true;                  // not the cloud, and an update mode but off
  bool loops = true;                        // ORV_LOOPS
  std::uint64_t loops_interval_secs = 900;  // ORV_LOOPS_INTERVAL_SECS
  bool automations = true;                  // ORV_WORKER_AUTOMATIONS
  bool warmup = true;                       // ORV_WORKER_WARMUP
  bool debug = false;                       // DEBUG
  friend bool operator==(const BackgroundSwitches&, const BackgroundSwitches&) = default;
};
BackgroundSwitches read_background_switches();

enum class Task {
  scheduler,
  auto_update,
  safety_reminders,
  cloud_state,
  loops,
  automations,
  warmup
};
// One step of the start: a task to start (or none) and the line printed
// first (or none).
struct PlannedStart {
  std::optional<Task> task;
  std::optional<std::string> line;
  friend bool operator==(const PlannedStart&, const PlannedStart&) = default;
};
// The steps in start order for these switches.
std::vector<PlannedStart> plan_background_tasks(const BackgroundSwitches& switches);

// Rounds on a ticker of `period`, created at once: its first tick is due
// then; a tick that comes late is taken at once and the next is due a period
// after it, with no catch-up. With `first_wait`, the task sleeps that long
// before taking its first tick. Each round is awaited before the next tick.
// Returns only when the clock ends the task.
void run_rounds(std::chrono::milliseconds period, std::chrono::milliseconds first_wait,
                const daemon::TaskClock& clock, const std::function<void()>& round);

// The scheduler loop's ticks: a round is started on a thread of its own
// (not awaited) while fewer than `cap` run, else the tick is skipped with its
// line. Every round takes itself off the count however it ends. Thread-safe.
class SchedulerRounds {
 public:
  SchedulerRounds(std::uint64_t cap, std::function<void()> round);
  void tick(const LineSink& sink);
  std::uint64_t in_flight() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The automations round over `run_due` (the number that ran, or an error).
void automations_round(const std::function<Result<std::uint64_t>()>& run_due, bool debug,
                       const LineSink& sink);

// The loops round: gateway.db and memory.db of `root` opened read-only (the
// round ends silently when either cannot open), then `pass` over them.
using LoopsPass = std::function<loops::PassCounts(db::Database& gateway, db::Database& memory)>;
void loops_round(const std::filesystem::path& root, const LoopsPass& pass, bool debug,
                 const LineSink& sink);

// The hand-over rounds: a line only when the failure changes, and one when
// a round succeeds after a failed one.
class HandOverRounds {
 public:
  void round(const std::function<Status()>& hand_over, const LineSink& sink);

 private:
  std::optional<std::string> last_failure_;
};

// The cloud state rounds: each given the text the last one reported.
class CloudStateRounds {
 public:
  using Plan = std::function<cloud::state::WakePlan(std::optional<std::string> last)>;
  void round(const Plan& plan, const LineSink& sink);

 private:
  std::optional<std::string> last_text_;
};

// The warm-up's work (after its wait): a brain loader over the worker's
// database, one probe query, its lines; the loader is dropped after.
void warmup_round(const WorkerContext& ctx, const LineSink& sink);

}  // namespace orv::worker
