/*
 * Drives periodic work on an injected clock and decides, from setting texts and stored time
 * stamps, whether that work is due. run_periodic takes its ticks from a RepeatingTimer and sends
 * each run through run_caught, so an exception ends one run and not the loop. run_gated_pass reads
 * a stamp from the core database, lets ran_recently judge it through parse_rfc3339, and after a
 * successful pass stores the text of last_run_stamp; the written format must therefore stay one
 * the parser accepts.
 */
#include "daemon/task_frame.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <ctime>
#include <thread>

#include "daemon/settings.h"
#include "db/database.h"
#include "sqlite/sqlite.h"
#include "user_time/time_text.h"
#include "util/env.h"
#include "util/text.h"
#include "util/exception_text.h"

namespace orv::daemon {

namespace {

using namespace std::chrono;

// Digits only, within 64 bits.
std::optional<std::uint64_t> plain_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  // from_chars skips no blanks and takes no plus sign. It stops quietly at the first other
  // character, so "5h" yields 5 and only the check of `end` refuses it; a value past 64 bits comes
  // back as an error code.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A late tick is one that fires well after it was due; a few milliseconds of
// wake-up lag is not a missed tick and must not shift the schedule.
constexpr milliseconds kLateSlack{5};

}  // namespace

bool switch_on(std::optional<std::string_view> value) {
  if (!value) return true;
  return !(*value == "0" || *value == "no" || *value == "off" || *value == "false");
}

bool opt_in_on(std::optional<std::string_view> value) {
  if (!value) return false;
  return *value == "1" || *value == "on" || *value == "yes" || *value == "true";
}

bool task_switch(std::string_view name) {
  auto value = env::get(name);
  return switch_on(value ? std::optional<std::string_view>(*value) : std::nullopt);
}

std::uint64_t unsigned_setting(std::optional<std::string_view> value, std::uint64_t fallback,
                               bool raise_zero) {
  if (!value) return fallback;
  std::string_view text = *value;
  // Only one plus is dropped: "+5" gives 5, while "++5" still starts with a sign and "+" leaves
  // nothing, so both fall back.
  if (text.starts_with('+')) text.remove_prefix(1);
  auto parsed = plain_digits(text);
  if (!parsed) return fallback;
  // Only a zero that was parsed is raised; a `fallback` of 0 is returned as it is.
  return (*parsed == 0 && raise_zero) ? 1 : *parsed;
}

std::int64_t signed_setting(std::optional<std::string_view> value, std::int64_t fallback) {
  return util::parse_i64(value).value_or(fallback);
}

TaskClock real_task_clock() {
  // The steady clock does not follow changes of the wall clock, so setting the system time neither
  // delays nor hurries a tick.
  return TaskClock{
      .now = [] { return steady_clock::now(); },
      .sleep_until =
          [](steady_clock::time_point when) {
            std::this_thread::sleep_until(when);
            return true;
          },
  };
}

// Due at once, which makes the first tick immediate. The clock is kept by reference and has to
// outlive the timer.
RepeatingTimer::RepeatingTimer(milliseconds period, const TaskClock& clock)
    : period_(period), clock_(clock), due_(clock.now()) {}

bool RepeatingTimer::tick() {
  if (!clock_.sleep_until(due_)) return false;
  auto fired = clock_.now();
  // With a period of 10 s and a tick due at 20 s, firing at 35 s makes the next one due at 45 s.
  // Firing at 20.003 s keeps it at 30 s, so small lags do not add up.
  if (fired > due_ + kLateSlack)
    due_ = fired + period_;
  else
    due_ += period_;
  return true;
}

std::optional<std::string> run_caught(const std::function<void()>& run) {
  try {
    run();
    return std::nullopt;
  } catch (...) {
    // Catches thrown values of other types than std::exception too; the current exception can be
    // fetched only while the handler runs.
    return util::exception_message(std::current_exception());
  }
}

void run_periodic(const TaskSchedule& schedule, const std::function<void()>& run,
                  const TaskClock& clock) {
  // Without a delay no sleep is asked of the clock at all. The timer is built after the delay
  // because its first due time is the moment of its construction: a delay of 180 s and a period of
  // 300 s run at 180 s and 480 s.
  if (schedule.boot_delay > milliseconds::zero() &&
      !clock.sleep_until(clock.now() + schedule.boot_delay))
    return;
  RepeatingTimer timer(schedule.period, clock);
  bool first = true;
  while (timer.tick()) {
    // A skipped tick has already moved the timer on, so the first run comes one period later.
    if (std::exchange(first, false) && schedule.skip_first_tick) continue;
    // The run happens in the initializer, so an empty prefix mutes the message but never the run.
    if (auto panic = run_caught(run); panic && !schedule.panic_prefix.empty())
      fmt::print(stderr, "{} task panic: {}\n", schedule.panic_prefix, *panic);
  }
}

std::string last_run_stamp(system_clock::time_point now) { return user_time::rfc3339_utc_text(now); }

std::optional<system_clock::time_point> parse_rfc3339(std::string_view s) {
  // Reads exactly `len` digits at a fixed column. It checks the length itself, so a text that is
  // too short ends as nothing instead of being read past its end.
  auto num = [&](std::size_t pos, std::size_t len) -> std::optional<int> {
    if (pos + len > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto at = [&](std::size_t pos, char c) { return pos < s.size() && s[pos] == c; };
  auto year = num(0, 4), month = num(5, 2), day = num(8, 2);
  auto hour = num(11, 2), minute = num(14, 2), second = num(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (!at(4, '-') || !at(7, '-') || !(at(10, 'T') || at(10, 't') || at(10, ' ')) || !at(13, ':') ||
      !at(16, ':'))
    return std::nullopt;
  year_month_day ymd{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                     std::chrono::day(static_cast<unsigned>(*day))};
  // ok() refuses dates such as 30 February. Second 60 is let in for leap seconds and, by the
  // addition below, becomes the first second of the next minute.
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  std::size_t pos = 19;
  nanoseconds frac{0};
  if (at(pos, '.')) {
    ++pos;
    std::size_t start = pos;
    std::int64_t value = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are consumed but not counted, which keeps the value below
      // 1,000,000,000 however long the fraction is.
      if (pos - start < 9) value = value * 10 + (s[pos] - '0');
      ++pos;
    }
    if (pos == start) return std::nullopt;
    // Scales to nanoseconds: ".12" gives 12, and seven more factors of ten make it 120,000,000.
    for (std::size_t d = pos - start; d < 9; ++d) value *= 10;
    frac = nanoseconds(value);
  }
  seconds offset{0};
  if (at(pos, 'Z') || at(pos, 'z')) {
    ++pos;
  } else if (at(pos, '+') || at(pos, '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    // `pos` is at the sign, so in "+02:00" the hours start one further, the colon is three further
    // and the minutes start four further, six characters in all.
    auto oh = num(pos + 1, 2), om = num(pos + 4, 2);
    if (!oh || !om || !at(pos + 3, ':') || *oh > 23 || *om > 59) return std::nullopt;
    offset = seconds(sign * (*oh * 3600 + *om * 60));
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  auto local = sys_days(ymd) + hours(*hour) + minutes(*minute) + seconds(*second);
  // The offset is how far local time is ahead of UTC, hence the subtraction: 07:30 at -04:30 is
  // 12:00 UTC. The cast cuts off what is finer than the clock's own tick.
  return time_point_cast<system_clock::duration>(local - offset + frac);
}

bool ran_recently(std::optional<std::string_view> stamp, system_clock::time_point now,
                  std::uint64_t interval_hours) {
  if (!stamp) return false;
  auto when = parse_rfc3339(*stamp);
  if (!when) return false;
  // The cast rounds toward zero, so a stamp less than a second in the future counts as age 0 and
  // still skips.
  auto age = duration_cast<seconds>(now - *when).count();
  if (age < 0) return false;
  // For 24 hours the limit is 86400: an age of 86399 skips and 86400 runs. An interval of 0 never
  // skips.
  return static_cast<std::uint64_t>(age) < interval_hours * 3600;
}

namespace {

std::optional<std::string> read_stamp(const std::filesystem::path& core_path,
                                      std::string_view key) {
  auto core = db::open_immutable_connection(core_path.string());
  // A core file that cannot be opened counts as having no stamp, so the pass runs.
  if (!core) return std::nullopt;
  return (*core)->with([&](sqlite::Connection& c) { return metadata_text(c, key); });
}

}  // namespace

bool run_gated_pass(const std::filesystem::path& core_path, std::string_view key,
                    std::uint64_t interval_hours, const std::function<bool()>& pass,
                    const std::function<system_clock::time_point()>& now) {
  auto stamp = read_stamp(core_path, key);
  if (ran_recently(stamp ? std::optional<std::string_view>(*stamp) : std::nullopt, now(),
                   interval_hours))
    return false;
  // The clock is asked again here, so the next interval counts from the end of the pass. A failed
  // pass leaves the old stamp in place and is tried again at the next call, though the result is
  // true for it as well. An exception from the pass reaches the caller before a stamp is written.
  if (pass()) set_metadata(core_path, key, last_run_stamp(now()));
  return true;
}

}  // namespace orv::daemon
