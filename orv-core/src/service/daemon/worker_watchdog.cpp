// The worker watchdog; see worker_watchdog.h.
#include "daemon/worker_watchdog.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>

#include "daemon/worker_ensure.h"
#include "util/env.h"

namespace orv::daemon {
namespace {

using namespace std::chrono_literals;

constexpr auto kBootDelay = 60s;
constexpr auto kPeriod = 30s;
constexpr auto kRetryPause = 250ms;
constexpr std::uint32_t kRecycleCap = 5;

void line(std::string_view text) { fmt::print(stderr, "[qo daemon] worker watchdog: {}\n", text); }

// One run of `step`: its outcome, or nothing and the panic's text.
struct Run {
  // Empty exactly when the step threw; `panic` then holds the text.
  std::optional<Status> outcome;
  std::string panic;
};

// The outcome is assigned inside the guarded call, so a throw leaves it unset. That is how the
// loop tells a panic from a step that returned an error.
Run run_step(const WorkerStep& step, const std::filesystem::path& root) {
  Run run;
  if (auto panic = run_caught([&] { run.outcome = step(root); })) run.panic = *panic;
  return run;
}

}  // namespace

// `failures` counts failed pings since the last success, recycle or back-off line, while
// `recycles` goes back to zero only on a healthy ping. Every early return follows a clock that
// refused to sleep.
void worker_watchdog_task(const std::filesystem::path& root, const TaskClock& clock,
                          WorkerStep ping, WorkerStep ensure) {
  if (!ping) ping = [](const std::filesystem::path& r) { return worker_ping(r); };
  if (!ensure) ensure = [](const std::filesystem::path& r) { return worker_ensure(r); };

  if (!clock.sleep_until(clock.now() + kBootDelay)) return;
  RepeatingTimer timer(kPeriod, clock);
  std::uint32_t failures = 0;
  std::uint32_t recycles = 0;
  while (timer.tick()) {
    Run pinged = run_step(ping, root);
    // A busy answer gets one retry after 250 ms. Busy twice skips the tick and leaves both
    // counters alone: dead, busy, busy, dead still makes the last ping number 2.
    if (is_would_block(pinged.outcome)) {
      if (!clock.sleep_until(clock.now() + kRetryPause)) return;
      Run again = run_step(ping, root);
      if (is_would_block(again.outcome)) {
        if (env::get("DEBUG"))
          line("EAGAIN twice \u2014 treating as transient (busy worker), not a failure");
        continue;
      }
      // The retry replaces the first answer, so busy then dead counts as one failure, not two.
      pinged = std::move(again);
    }

    if (pinged.outcome && *pinged.outcome) {
      // Silent while nothing was wrong, so a steadily healthy worker writes no lines.
      if (failures != 0 || recycles != 0)
        line(fmt::format("ping recovered after {} failure(s) / {} recycle(s)", failures, recycles));
      failures = 0;
      recycles = 0;
      continue;
    }

    ++failures;
    const std::string last_error = pinged.outcome ? pinged.outcome->error().chain()
                                                  : fmt::format("task panic: {}", pinged.panic);
    line(fmt::format("ping #{} failed: {}", failures, last_error));
    if (failures < 2) continue;

    if (recycles >= kRecycleCap) {
      line(fmt::format(
          "worker UNHEALTHY after {} consecutive recycles \u2014 backing off (no further "
          "auto-recycle until it pings healthy or daemon restarts). Likely warmup/ORT-init wedge; "
          "check ORV_WORKER_WARMUP.",
          recycles));
      // Starting the count again makes the back-off line appear at every second failure instead of
      // at each tick.
      failures = 0;
      continue;
    }
    line(fmt::format("recycling worker after {} consecutive ping failures (recycle {}/{})", failures,
                     recycles + 1, kRecycleCap));
    const Run ensured = run_step(ensure, root);
    if (!ensured.outcome)
      line(fmt::format("ensure task panic: {}", ensured.panic));
    else if (!*ensured.outcome)
      line(fmt::format("ensure failed: {}", ensured.outcome->error().chain()));
    // Counted whether the ensure succeeded, failed or threw, so launches that keep failing also
    // reach the cap.
    ++recycles;
    failures = 0;
  }
}

}  // namespace orv::daemon
