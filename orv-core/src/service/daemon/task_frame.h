// The frame every periodic task of the daemon follows: an optional switch,
// an optional boot delay, a repeating timer, and one run per tick, the runs
// of one task never overlapping. Also the rules its settings are read by and
// the last-run gate that keeps a restart from repeating a recent pass.
//
// A task runs on a thread of its own and lives until the process ends (or
// its clock says stop); the clock is a parameter, so tests drive a task
// without waiting. Nothing here is shared between tasks.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orv::daemon {

// On unless the text is exactly "0", "no", "off" or "false" (case matters,
// nothing trimmed); unset or not UTF-8 is on.
bool switch_on(std::optional<std::string_view> value);
// On only for exactly "1", "on", "yes" or "true".
bool opt_in_on(std::optional<std::string_view> value);
// The switch rule over the environment variable `name`, read now.
bool task_switch(std::string_view name);

// Decimal digits with an optional leading "+" within 64 bits, else
// `fallback` (an empty or unset value included). `raise_zero` turns 0 into 1.
std::uint64_t unsigned_setting(std::optional<std::string_view> value, std::uint64_t fallback,
                               bool raise_zero = false);
// The same with an optional leading "-" as well.
std::int64_t signed_setting(std::optional<std::string_view> value, std::int64_t fallback);

// The time a task sees and how it waits. `sleep_until` returns false to end
// the task (tests; the daemon's clock never does).
struct TaskClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<bool(std::chrono::steady_clock::time_point)> sleep_until;
};
// The steady clock and real sleeps; never ends a task.
TaskClock real_task_clock();

// A repeating timer of `period`: its first tick is at once, then every
// period. When a tick comes late (a long run made it miss ticks), the next
// one is due one period after that late tick, so there is no burst of
// catch-up ticks.
class RepeatingTimer {
 public:
  RepeatingTimer(std::chrono::milliseconds period, const TaskClock& clock);
  // Waits for the next tick; false when the clock ended the task.
  bool tick();

 private:
  std::chrono::milliseconds period_;
  const TaskClock& clock_;
  std::chrono::steady_clock::time_point due_;
};

struct TaskSchedule {
  std::chrono::milliseconds boot_delay{0};
  std::chrono::milliseconds period{0};
  // The timer's immediate tick does no work: the first run waits a period.
  bool skip_first_tick = false;
  // When set, a run that throws is logged as "<prefix> task panic: {}";
  // otherwise its failure is dropped silently. The task goes on either way.
  std::string panic_prefix{};
};

// The frame: the boot delay, then a run at every tick of the timer (minus
// the first when the schedule says so), each awaited before the next tick.
// Returns only when the clock ends it.
void run_periodic(const TaskSchedule& schedule, const std::function<void()>& run,
                  const TaskClock& clock = real_task_clock());

// Runs `run` once, catching whatever it throws: the text of the exception,
// or nothing when it returned.
std::optional<std::string> run_caught(const std::function<void()>& run);

// A last-run stamp for `now`: RFC 3339 in UTC with a "+00:00" offset, the
// fraction of a second written with 3, 6 or 9 digits and left out when 0.
std::string last_run_stamp(std::chrono::system_clock::time_point now);
// The instant of an RFC 3339 text ("Z" or a numeric offset, an optional
// fraction); nothing when it does not parse.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);
// The gate of a pass that runs every `interval_hours`: true (skip) when the
// stamp parses and its age in whole seconds is at least 0 and less than the
// interval. A missing, unreadable or future stamp lets the pass run.
bool ran_recently(std::optional<std::string_view> stamp, std::chrono::system_clock::time_point now,
                  std::uint64_t interval_hours);

// A pass behind the last-run gate of `key` (a "…_last_run_at" row of the
// metadata table of the core file at `core_path`, opened for each access so
// that the gate works without the daemon's own handle): skipped when the
// stamp is younger than `interval_hours`, else run; when the pass reports
// success, the instant it ended is written as the new stamp. Returns whether
// the pass ran.
bool run_gated_pass(const std::filesystem::path& core_path, std::string_view key,
                    std::uint64_t interval_hours, const std::function<bool()>& pass,
                    const std::function<std::chrono::system_clock::time_point()>& now =
                        std::chrono::system_clock::now);

}  // namespace orv::daemon
