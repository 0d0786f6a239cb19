// Whether a scheduled run started on time, judged against how often its task
// fires, and the outcome a late run is recorded with. Pure functions, safe
// from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::db {

// "on_time", "late", or nothing when the run cannot be graded: no
// `scheduled_for`, no or a negative `lateness_s`, a schedule that names a
// date, or a schedule whose period cannot be read. `schedule` and
// `schedule_type` are the task's columns ("at", "every" and "cron" are
// graded). A start `lateness_s` seconds after the slot is on time up to the
// grace of the task's period: 300 s for periods up to 900 s, 600 s up to
// 7200 s, 1800 s up to a day, 7200 s beyond; 1800 s for "at" tasks.
std::optional<std::string_view> grade_run_lateness(std::string_view schedule,
                                                   std::string_view schedule_type,
                                                   bool has_scheduled_for,
                                                   std::optional<std::int64_t> lateness_s);

struct RunOutcome {
  std::string outcome;
  std::optional<std::string> detail;

  friend bool operator==(const RunOutcome&, const RunOutcome&) = default;
};

// A run that did its job but started late is recorded as "degraded", its
// detail saying how late it started; every other outcome passes unchanged.
RunOutcome downgrade_late_outcome(std::string_view outcome, std::optional<std::string_view> detail,
                                  std::optional<std::string_view> verdict, std::int64_t lateness_s);

}  // namespace orv::db
