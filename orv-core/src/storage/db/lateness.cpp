// Lateness grading of scheduled runs: the period of a schedule text, the
// grace that follows from it, and the downgrade of late outcomes.
#include "db/lateness.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

#include "cron/fields.h"
#include "cron/next.h"
#include "cron/schedule.h"
#include "cron/schedule_text.h"
#include "user_time/user_time.h"
#include "util/text.h"

namespace orv::db {

namespace {

using Seconds = std::int64_t;

constexpr Seconds kAtGrace = 1800;

// Cron periods are measured from a fixed instant, so the same expression
// always gets the same period: Monday 2026-01-05 00:00:00 UTC.
constexpr auto kCronReference = std::chrono::sys_days(std::chrono::year(2026) / 1 / 5);
constexpr int kCronFireTimes = 24;

// The first `count` instants after `after` at which a cron expression with a
// leading seconds field fires on the UTC clock; nothing when it does not
// parse. The one place that reaches the cron reader.
std::optional<std::vector<user_time::UtcDateTime>> cron_fire_times(std::string_view expression,
                                                                   user_time::UtcDateTime after, int count) {
  auto schedule = cron::parse(cron::to_seven_fields(expression));
  if (!schedule) return std::nullopt;
  std::vector<user_time::UtcDateTime> times;
  for (auto base = after; static_cast<int>(times.size()) < count;) {
    auto next = cron::next_after(*schedule, base, std::nullopt);
    if (!next) break;
    times.push_back(*next);
    base = *next;
  }
  return times;
}

bool is_ascii_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// "15m", "16min", "2h", "2 hours", "1d", "2 days" (already lower case).
std::optional<Seconds> every_period(std::string_view span) {
  struct Unit {
    std::string_view endings[3];
    std::string_view letters;
    Seconds seconds;
  };
  static constexpr Unit kUnits[] = {
      {{"min", "m", ""}, "min", 60},
      {{"hour", "hours", "h"}, "hours", 3600},
      {{"day", "days", "d"}, "days", 86400},
  };
  const Unit* unit = nullptr;
  for (const auto& u : kUnits) {
    for (auto ending : u.endings)
      if (!ending.empty() && span.ends_with(ending)) unit = &u;
    if (unit) break;
  }
  if (!unit) return std::nullopt;

  while (!span.empty() && unit->letters.find(span.back()) != std::string_view::npos)
    span.remove_suffix(1);
  span = util::trim(span);
  if (span.starts_with('+')) span.remove_prefix(1);
  if (!is_ascii_digits(span)) return std::nullopt;
  std::uint64_t n = 0;
  for (char ch : span) {
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  if (n < 1) return std::nullopt;
  // Past a day every period gets the same grace, so a product too large to
  // hold is as good as the largest one.
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<Seconds>::max());
  if (n > max / static_cast<std::uint64_t>(unit->seconds))
    return std::numeric_limits<Seconds>::max();
  return static_cast<Seconds>(n) * unit->seconds;
}

// The smallest gap between consecutive fire times of the expression.
std::optional<Seconds> cron_period(std::string_view text) {
  text = util::trim(text);
  std::string expression;
  if (text.starts_with('@')) {
    expression = util::to_lower(text);
  } else if (cron::split_fields(text).size() == 5) {
    expression = fmt::format("0 {}", text);
  } else {
    expression = std::string(text);
  }
  auto times = cron_fire_times(expression, kCronReference, kCronFireTimes);
  if (!times || times->size() < 2) return std::nullopt;
  std::optional<Seconds> smallest;
  for (std::size_t i = 1; i < times->size(); ++i) {
    const Seconds gap =
        std::chrono::duration_cast<std::chrono::seconds>((*times)[i] - (*times)[i - 1]).count();
    if (gap != 0 && (!smallest || gap < *smallest)) smallest = gap;
  }
  return smallest;
}

Seconds grace_for_period(Seconds period) {
  if (period < 901) return 300;
  if (period < 7201) return 600;
  if (period <= 86400) return 1800;
  return 7200;
}

}  // namespace

std::optional<std::string_view> grade_run_lateness(std::string_view schedule,
                                                   std::string_view schedule_type,
                                                   bool has_scheduled_for,
                                                   std::optional<std::int64_t> lateness_s) {
  if (!has_scheduled_for || !lateness_s || *lateness_s < 0) return std::nullopt;

  std::string_view text = util::trim(schedule);
  const std::string prefix = fmt::format("{} ", schedule_type);
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  // A schedule that names a date fires once: it has no period.
  if (user_time::parse_user_datetime(text, std::nullopt)) return std::nullopt;

  Seconds grace = 0;
  if (schedule_type == "at") {
    grace = kAtGrace;
  } else if (schedule_type == "every" || schedule_type == "cron") {
    auto period = schedule_type == "every" ? every_period(util::to_lower(util::trim(text)))
                                           : cron_period(text);
    if (!period) return std::nullopt;
    grace = grace_for_period(*period);
  } else {
    return std::nullopt;
  }
  return *lateness_s > grace ? std::string_view("late") : std::string_view("on_time");
}

RunOutcome downgrade_late_outcome(std::string_view outcome, std::optional<std::string_view> detail,
                                  std::optional<std::string_view> verdict,
                                  std::int64_t lateness_s) {
  if (outcome != "did_the_job" || verdict != "late") {
    return {std::string(outcome), detail ? std::optional<std::string>(*detail) : std::nullopt};
  }
  std::string text =
      detail ? fmt::format("{}; started {}s after it was due", *detail, lateness_s)
             : fmt::format("produced output, but started {}s after it was due", lateness_s);
  return {"degraded", std::move(text)};
}

}  // namespace orv::db
