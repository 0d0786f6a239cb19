// The worker's background tasks: the switches, the rounds and their lines,
// and the start of each task on a thread of its own.
#include "cli/worker/background.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "auto_updater/auto_update_schedule.h"
#include "auto_updater/auto_updater.h"
#include "automations/run_due.h"
#include "brain_loader/loader.h"
#include "cli/running_instances.h"
#include "cli/worker/background_tasks.h"
#include "cloud/cloud.h"
#include "daemon/kept_threads.h"
#include "db/database.h"
#include "project/output.h"
#include "safety_reminders/safety_reminders.h"
#include "scheduler/tick.h"
#include "stack_registry/stack_registry.h"
#include "util/env.h"
#include "util/exception_text.h"
#include "util/text.h"

namespace orv::worker {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// Off for "false" in any case or for "0", the text as set; on when unset.
bool on_unless_false(std::string_view var) {
  // An exact "0" or any case of "false" switches off. The text is not trimmed, so " false" and
  // "no" both leave the switch on.
  const auto value = env::get(var);
  return !(value && (*value == "0" || util::ascii_iequals(*value, "false")));
}

// The text as set, read as an unsigned decimal.
std::optional<std::uint64_t> raw_count(std::string_view var) {
  // Unset and unreadable text both come out as nullopt, so a caller falls back to one default for
  // either.
  const auto value = env::get(var);
  return value ? util::parse_u64(*value) : std::nullopt;
}

// Runs `f` and gives the text of what it threw, if it threw.
template <class F>
std::optional<std::string> caught(F&& f) {
  // std::function needs a copyable callable. The callables given here return nothing through this
  // call, so they write their results to variables captured by reference.
  return daemon::run_caught(std::function<void()>(std::forward<F>(f)));
}

// A period of `secs` seconds, held to about 31 years so that the clock's
// arithmetic cannot overflow on an absurd setting.
milliseconds period_of(std::uint64_t secs) {
  // The cap is applied before the cast, so a value past the signed range cannot turn negative. A
  // billion seconds is 10^12 milliseconds, and even as nanoseconds (10^18) it fits in 64 signed
  // bits.
  constexpr std::uint64_t kLongest = 1'000'000'000;
  return seconds(static_cast<std::int64_t>(std::min(secs, kLongest)));
}

}  // namespace

LineSink stderr_lines() {
  return [](std::string_view line) { project::print_error_text(std::string(line) + "\n"); };
}

BackgroundSwitches read_background_switches() {
  BackgroundSwitches s;
  s.scheduler = on_unless_false("ORV_WORKER_SCHEDULER");
  // The floor is 10 seconds: 0, 5 and 10 all give 10, while 11 stays 11. Unset or unreadable text
  // gives 60.
  if (const auto n = raw_count("ORV_WORKER_SCHEDULER_INTERVAL_SECS"))
    s.interval_secs = *n < 11 ? 10 : *n;
  else
    s.interval_secs = 60;
  // Trimmed before parsing, unlike the intervals: " 2 " gives 2. A cap of 0 would make tick() skip
  // every round, so 0 falls back to 3 as unreadable text does.
  const auto inflight = env::get("ORV_SCHEDULER_MAX_INFLIGHT");
  const auto cap = inflight ? util::parse_u64(util::trim(*inflight)) : std::nullopt;
  s.max_inflight = cap && *cap > 0 ? *cap : 3;
  // The reminders need the scheduler's switch as well as their own, so turning the scheduler off
  // turns them off too.
  s.safety_reminders = s.scheduler && safety_reminders::enabled();
  s.cloud = stack_registry::is_cloud_stack();
  s.auto_update = !s.cloud && auto_updater::auto_update_enabled();
  // Only the exact text "0" switches the loops off; "false" leaves them on, unlike the switches
  // read by on_unless_false. An unset variable compares unequal to "0" and so means on.
  s.loops = env::get("ORV_LOOPS") != "0";
  // 0 names no period; it reads as the default rather than rounds back to back.
  const auto loops_every = raw_count("ORV_LOOPS_INTERVAL_SECS");
  s.loops_interval_secs = loops_every && *loops_every > 0 ? *loops_every : 900;
  s.automations = on_unless_false("ORV_WORKER_AUTOMATIONS");
  s.warmup = on_unless_false("ORV_WORKER_WARMUP");
  // Presence alone counts, so DEBUG set to an empty text still turns the debug lines on.
  s.debug = env::is_set("DEBUG");
  return s;
}

// Works from the switches alone, reading no environment and starting nothing. The order of the
// pushes is the order in which start_background_tasks prints and starts. A step without a line
// starts silently, and the loops leave a step even when off, one with a line and no task.
std::vector<PlannedStart> plan_background_tasks(const BackgroundSwitches& s) {
  std::vector<PlannedStart> plan;
  if (s.scheduler)
    plan.push_back({Task::scheduler, fmt::format("[qo worker] scheduler: due tasks every {}s "
                                                 "(ORV_WORKER_SCHEDULER=0 to disable)",
                                                 s.interval_secs)});
  if (s.auto_update) plan.push_back({Task::auto_update, std::nullopt});
  if (s.safety_reminders) plan.push_back({Task::safety_reminders, std::nullopt});
  if (s.cloud) plan.push_back({Task::cloud_state, "[qo worker] cloud: state.json every 15s"});
  if (s.loops)
    plan.push_back({Task::loops, fmt::format("[qo worker] loops: checks every {}s (ORV_LOOPS=0 "
                                             "to disable)",
                                             s.loops_interval_secs)});
  else
    plan.push_back({std::nullopt, "[qo worker] loops: disabled (ORV_LOOPS=0)"});
  // The automations have a switch of their own but share the scheduler's interval, which therefore
  // still matters when the scheduler is off.
  if (s.automations)
    plan.push_back({Task::automations, fmt::format("[qo worker] automations: due checks every {}s "
                                                   "(ORV_WORKER_AUTOMATIONS=0 to disable)",
                                                   s.interval_secs)});
  if (s.warmup) plan.push_back({Task::warmup, std::nullopt});
  return plan;
}

void run_rounds(milliseconds period, milliseconds first_wait, const daemon::TaskClock& clock,
                const std::function<void()>& round) {
  // The timer is made before the first wait, so its first tick is already overdue when the wait
  // ends and is taken at once. With a period of 300s and a wait of 60s the rounds start at 60, 360
  // and 660.
  daemon::RepeatingTimer timer(period, clock);
  // A false from the sleep means the clock has ended the task, so it returns without running a
  // round.
  if (first_wait > milliseconds::zero() && !clock.sleep_until(clock.now() + first_wait)) return;
  while (timer.tick()) round();
}

// --- The scheduler's rounds ---

struct SchedulerRounds::Shared {
  std::uint64_t cap;
  std::function<void()> round;
  // Raised by tick() before a job starts and lowered by the job itself, or by tick() when no
  // thread could be had.
  std::atomic<std::uint64_t> in_flight{0};
};

// The state is shared because each job holds a pointer to it: a round still running after this
// object is gone can still lower the count.
SchedulerRounds::SchedulerRounds(std::uint64_t cap, std::function<void()> round)
    : shared_(std::make_shared<Shared>(cap, std::move(round))) {}

std::uint64_t SchedulerRounds::in_flight() const { return shared_->in_flight.load(); }

void SchedulerRounds::tick(const LineSink& sink) {
  const std::uint64_t running = shared_->in_flight.load();
  if (running >= shared_->cap) {
    sink(
        fmt::format("[qo worker] scheduler: {} tick(s) still running (max {}) - skipping this "
                    "one; due tasks stay due. Raise ORV_SCHEDULER_MAX_INFLIGHT if this is steady "
                    "state.",
                    running, shared_->cap));
    return;
  }
  // Counted here and not inside the job, so that the next tick sees this round even if its thread
  // has not begun. With a cap of 2, two ticks bring the count to 2 and a third is skipped until a
  // round ends.
  shared_->in_flight.fetch_add(1);
  try {
    // The scheduler prints its own lines; a round's failure is not the loop's.
    daemon::run_on_kept_thread([shared = shared_] {
      (void)caught(shared->round);
      // Reached after a throw too, since caught() has swallowed it. Otherwise each failing round
      // would hold its place for good and the cap would soon stop all rounds.
      shared->in_flight.fetch_sub(1);
    });
  } catch (const std::system_error&) {
    // Without a thread there is no job to lower the count, so the place is given back here. The
    // tick is dropped without a line and the next one tries again.
    shared_->in_flight.fetch_sub(1);
  }
}

// --- The rounds awaited by their task ---

void automations_round(const std::function<Result<std::uint64_t>()>& run_due, bool debug,
                       const LineSink& sink) {
  // A throw leaves this at its starting 0, so the panic is tested first. Failures print whatever
  // `debug` says; a success prints only under `debug` and only when something ran.
  Result<std::uint64_t> ran = 0;
  if (auto panic = caught([&] { ran = run_due(); })) {
    sink("[qo worker] automations task panicked: " + *panic);
  } else if (!ran) {
    sink("[qo worker] automations: " + ran.error().message());
  } else if (*ran > 0 && debug) {
    sink(fmt::format("[qo worker] automations: ran {} due automation(s)", *ran));
  }
}

void loops_round(const fs::path& root, const LoopsPass& pass, bool debug, const LineSink& sink) {
  // Stays empty when the pass is not called, which is how a round whose files could not be opened
  // ends without a line. Skipped checks alone do not earn a line either.
  std::optional<loops::PassCounts> counts;
  auto panic = caught([&] {
    loops::with_pass_files(root, [&](db::Database& gateway, db::Database& memory) {
      counts = pass(gateway, memory);
    });
  });
  if (panic) {
    sink("[qo worker] loops task panicked: " + *panic);
  } else if (counts && (counts->findings > 0 || counts->expired > 0) && debug) {
    sink(fmt::format("[qo worker] loops: {} finding(s), {} expired, {} skipped", counts->findings,
                     counts->expired, counts->skipped));
  }
}

void HandOverRounds::round(const std::function<Status()>& hand_over, const LineSink& sink) {
  Status handed = {};
  std::optional<std::string> failure;
  if (auto panic = caught([&] { handed = hand_over(); }))
    failure = "task panicked: " + *panic;
  else if (!handed)
    failure = handed.error().chain();
  // Compares whole texts, with nullopt standing for success. Success after success is silent, as
  // is the same failure repeated; a different failure text prints afresh, and a success after a
  // failure prints the recovery line.
  if (failure != last_failure_) {
    if (failure)
      sink("[qo worker] safety reminders: not handed over: " + *failure);
    else
      sink("[qo worker] safety reminders: handed over again");
  }
  last_failure_ = std::move(failure);
}

void CloudStateRounds::round(const Plan& plan, const LineSink& sink) {
  std::optional<cloud::state::WakePlan> planned;
  // The plan gets a copy of the last text, so a throw leaves last_text_ as it was for the next
  // round.
  if (auto panic = caught([&] { planned = plan(last_text_); })) {
    sink("[qo worker] cloud: state.json tick panicked: " + *panic);
    return;
  }
  // Kept before the write is checked: the text the plan reports is carried on even when the file
  // was not written.
  last_text_ = std::move(planned->text);
  if (!planned->written)
    sink("[qo worker] cloud: state.json not written: " + planned->written.error().chain());
}

void warmup_round(const WorkerContext& ctx, const LineSink& sink) {
  sink("[qo worker] BrainLoader warmup: starting");
  const auto started = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started)
        .count();
  };
  std::shared_ptr<brain_loader::BrainLoader> loader;
  // A throw here leaves `loader` null, so the round has to return before the query below uses it.
  if (auto panic =
          caught([&] { loader = brain_loader::BrainLoader::new_(ctx.db, ctx.root, ctx.pool); })) {
    sink("[qo worker] BrainLoader warmup init failed (non-fatal): " + *panic);
    return;
  }
  // A placeholder that is replaced either way, by the query's answer or by the text of what it
  // threw. Both closing lines then give the time since the start, building the loader included.
  Result<brain_loader::BrainLoader::IntentAnswer> answer = fail("no answer");
  if (auto panic = caught(
          [&] { answer = loader->process_query("__orv_worker_warmup_no_intent_probe__", {}); }))
    answer = fail(*panic);
  if (answer)
    sink(fmt::format("[qo worker] BrainLoader warmup completed in {}ms", elapsed()));
  else
    sink(fmt::format("[qo worker] BrainLoader warmup ended in {}ms (non-fatal: {})", elapsed(),
                     answer.error().message()));
}

// --- The start ---

namespace {

// Runs on the task's own thread and holds it until the task ends. Rounds awaited by run_rounds may
// capture this frame's locals by reference because the frame outlives them.
void run_task(Task task, const WorkerContextPtr& ctx, const BackgroundSwitches& s) {
  const daemon::TaskClock clock = daemon::real_task_clock();
  const LineSink sink = stderr_lines();
  db::Database& core = *ctx->db;
  switch (task) {
    case Task::scheduler: {
      // These rounds are not awaited and can outlast this frame, so the job copies `ctx` and
      // prints for itself instead of using the local sink.
      SchedulerRounds rounds(s.max_inflight, [ctx] {
        scheduler::TickSeams seams;
        seams.running_instances = cli::count_running_instances;
        auto ran = scheduler::tick_job(*ctx->db, ctx->root, seams);
        if (!ran)
          project::print_error_text("[qo worker] scheduler tick failed: " + ran.error().chain() +
                                    "\n");
      });
      run_rounds(period_of(s.interval_secs), {}, clock, [&] { rounds.tick(sink); });
      break;
    }
    case Task::auto_update:
      // The throw is caught inside the round, since one that escaped run_rounds would end the task
      // for good.
      run_rounds(900s, 120s, clock,
                 [&] { (void)caught([&] { auto_update_schedule::tick(core, ctx->root); }); });
      break;
    case Task::safety_reminders: {
      HandOverRounds rounds;
      // Drops the value of a successful hand-over and passes an error on, because HandOverRounds
      // only needs to know whether the round failed and how.
      const std::function<Status()> pass = [&]() -> Status {
        auto sent = safety_reminders::push_reminders_ahead(core, ctx->root);
        if (!sent) return fail(sent.error());
        return {};
      };
      run_rounds(300s, 60s, clock, [&] { rounds.round(pass, sink); });
      break;
    }
    case Task::cloud_state: {
      CloudStateRounds rounds;
      const CloudStateRounds::Plan plan = [](std::optional<std::string> last) {
        return cloud::state::plan_wake(cloud::paths(), std::move(last));
      };
      run_rounds(15s, {}, clock, [&] { rounds.round(plan, sink); });
      break;
    }
    case Task::loops: {
      const LoopsPass pass = [&core, ctx](db::Database& gateway, db::Database& memory) {
        return loops::counts_of(loops::tick(core, gateway, memory, ctx->root));
      };
      run_rounds(period_of(s.loops_interval_secs), {}, clock,
                 [&] { loops_round(ctx->root, pass, s.debug, sink); });
      break;
    }
    case Task::automations: {
      const std::function<Result<std::uint64_t>()> run_due = [&] { return automations::tick_task(core, ctx->root); };
      run_rounds(period_of(s.interval_secs), {}, clock,
                 [&] { automations_round(run_due, s.debug, sink); });
      break;
    }
    case Task::warmup:
      // The one task without rounds: it waits once, warms up, and its thread then ends.
      std::this_thread::sleep_for(500ms);
      warmup_round(*ctx, sink);
      break;
  }
}

}  // namespace

void start_background_tasks(const WorkerContextPtr& ctx) {
  // Read once for all tasks, so a later change of the environment does not alter their periods or
  // caps.
  const BackgroundSwitches switches = read_background_switches();
  const LineSink sink = stderr_lines();
  for (const PlannedStart& step : plan_background_tasks(switches)) {
    // Printed before the thread starts, so a task's start line comes ahead of its own output.
    if (step.line) sink(*step.line);
    if (!step.task) continue;
    try {
      // Everything is captured by value because the thread is detached and this function returns
      // without waiting for it.
      std::thread([task = *step.task, ctx, switches] {
        // A task that stops on a panic of its own is not restarted.
        (void)caught([&] { run_task(task, ctx, switches); });
      }).detach();
    } catch (const std::system_error& e) {
      // A thread that cannot be had costs only its own task; the loop goes on to the next step.
      sink(fmt::format("[qo worker] a background task could not start: {}", e.what()));
    }
  }
}

}  // namespace orv::worker
