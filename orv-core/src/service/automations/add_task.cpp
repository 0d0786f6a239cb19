// Schedule texts into task rows: the kind and stored schedule, the zone
// text, the first run, and the insert.
#include "automations/add_task.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <vector>

#include "cron/schedule_text.h"
#include "db/database.h"
#include "db/scheduled_tasks.h"
#include "user_time/user_time.h"
#include "util/text.h"

namespace orv::scheduler {

namespace {

using std::chrono::minutes;

// Turns a schedule text into the values of a task row and inserts it. Both public ways to add a
// task go through prepare_task, which splits off the kind, settles the zone text, reads the clock
// once and computes the first run from it; they differ just in where the row is inserted. An error
// at any of these steps returns before the database is touched. next_run cleans its text again and
// drops a leading kind word, so it accepts a schedule written with or without one.
std::string lower(std::string_view text) { return util::to_lower(text); }

// `chars` is a set and not a suffix: characters are removed from the end while they belong to it.
// One call thus handles the short and long spellings: with "hours", "2h", "2 hour" and "2 hours"
// all lose their unit. The result points into `text`.
std::string_view strip_trailing(std::string_view text, std::string_view chars) {
  while (!text.empty() && chars.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

// An optional sign then decimal digits, 64-bit.
std::optional<std::int64_t> whole_number(std::string_view text) {
  // from_chars takes a minus sign but no plus, so the plus is removed by hand. The second sign is
  // refused because "+-5" would otherwise be read as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the text: "5x" stops early and is refused, as is a value beyond 64 bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Counts runs of characters between blanks, so repeated, leading and trailing blanks add nothing.
// It serves to recognise a cron text: "0 5 * * *" has five words.
std::size_t word_count(std::string_view text) {
  std::size_t n = 0;
  bool in_word = false;
  for (char ch : text) {
    const bool blank =
        ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
    if (!blank && !in_word) ++n;
    in_word = !blank;
  }
  return n;
}

// Reads the unit from the end of the text and the count from what is left, then converts to
// minutes: "2h" is 2 * 60 = 120 and "1d" is 1440. Unlike in_interval it has no fallback, since a
// guessed interval would repeat for as long as the task exists.
Result<minutes> every_interval(std::string_view raw) {
  const std::string text = lower(util::trim(raw));
  std::string_view t = text;
  std::optional<std::int64_t> amount;
  std::int64_t factor = 1;
  if (t.ends_with("min") || t.ends_with("m")) {
    amount = whole_number(util::trim(strip_trailing(t, "min")));
  } else if (t.ends_with("h") || t.ends_with("hour") || t.ends_with("hours")) {
    amount = whole_number(util::trim(strip_trailing(t, "hours")));
    factor = 60;
  } else if (t.ends_with("d") || t.ends_with("day") || t.ends_with("days")) {
    amount = whole_number(util::trim(strip_trailing(t, "days")));
    factor = 1440;
  }
  // An unknown unit and an unreadable count both leave `amount` empty, and zero or less is refused
  // here as well. An interval of zero would put the next run at the base time itself.
  if (amount && *amount > 0) return minutes(*amount * factor);
  // The wide gap inside both messages is part of their text.
  const std::string gap(26, ' ');
  // Five or more words suggest a cron text stored under the wrong kind, which gets a message of
  // its own.
  if (word_count(text) >= 5)
    return fail(fmt::format(
        "schedule {} looks like a cron expression but schedule_type is 'every' \u2014{}store it "
        "with schedule_type 'cron', or express it as a duration like '2h'",
        util::quoted(text), gap));
  return fail(
      fmt::format("unparseable 'every' schedule {} \u2014 expected a positive duration{}like '5m', "
                  "'2h' or '1d'",
                  util::quoted(text), gap));
}

// Never fails: a text it cannot read means 60 minutes. "4h" gives 240, while "soon" gives 60.
minutes in_interval(std::string_view raw) {
  const std::string text = lower(util::trim(raw));
  std::string_view t = text;
  if (t.ends_with("min") || t.ends_with("m"))
    return minutes(whole_number(util::trim(strip_trailing(t, "min"))).value_or(60));
  if (t.ends_with("h") || t.ends_with("hour")) {
    auto hours = whole_number(util::trim(strip_trailing(t, "hour")));
    return hours ? minutes(*hours * 60) : minutes(60);
  }
  return minutes(60);
}

}  // namespace

KindedSchedule split_schedule_text(std::string_view text) {
  const std::string low = lower(util::trim(text));
  for (std::string_view kind : {"every", "at", "in"}) {
    // The length test comes first because it makes the index valid. It also sends a bare "every"
    // to cron, as the trimmed text has nothing after the word. The character after the word must
    // be a space, so "every15m" is cron too.
    if (low.size() > kind.size() && low.starts_with(kind) && low[kind.size()] == ' ')
      return {std::string(kind),
              std::string(util::trim(std::string_view(low).substr(kind.size() + 1)))};
  }
  // The original text is returned here, not the lower-case copy, so its case and outer blanks
  // survive.
  return {"cron", std::string(text)};
}

std::string clean_schedule_text(std::string_view text) {
  std::string_view t = util::trim(text);
  if (!t.empty() && (t.front() == '\'' || t.front() == '"')) {
    // The search starts behind the opening quote so that it does not find that one again. What
    // follows the closing quote is dropped, so "0 5 * * *" in quotes with a remark after it yields
    // just the five fields. Without a closing quote the text is handled as unquoted.
    const auto close = t.find(t.front(), 1);
    if (close != std::string_view::npos) return std::string(util::trim(t.substr(1, close - 1)));
  }
  // The mark needs a blank before it to count, so a "#" inside a field, as in 5#3, is kept.
  auto cut = t.find(" #");
  if (cut == std::string_view::npos) cut = t.find("\t#");
  if (cut != std::string_view::npos) {
    t = t.substr(0, cut);
  } else if (t.starts_with('#')) {
    return {};
  }
  return std::string(util::trim(t));
}

Result<std::optional<std::string>> default_schedule_timezone(
    std::string_view kind, std::optional<std::string_view> timezone) {
  const bool time_of_day = kind == "at" || kind == "cron";
  // A zone of nothing but blanks is treated like a missing one.
  const std::string_view zone = timezone ? util::trim(*timezone) : std::string_view();
  // An empty optional here is a success and means that no zone is stored; it is not an error.
  if (zone.empty()) return time_of_day ? std::optional<std::string>("@user") : std::nullopt;
  // This applies to every kind except "at" and "cron", so an unknown kind with a zone is refused
  // here too.
  if (!time_of_day)
    return fail(fmt::format(
        "`{}` names a duration, not a time of day \u2014 a timezone cannot change it", kind));
  // The marker is stored as it stands and not replaced by a zone name, so the task keeps following
  // its owner.
  if (zone == "@user") return std::optional<std::string>("@user");
  // The lookup checks the name before it is stored, so a misspelt zone is reported when the task
  // is added and not at a later run.
  auto named = user_time::UserZone::named(zone);
  if (!named)
    return fail(
        fmt::format("{} is not an IANA timezone name \u2014 use one like `Europe/London`, or omit "
                    "it to follow whoever owns "
                    "the schedule",
                    util::quoted(zone)));
  return std::optional<std::string>(std::string(named->name()));
}

Result<user_time::UtcDateTime> next_run(std::string_view schedule, std::string_view kind,
                                        user_time::UtcDateTime base,
                                        const std::optional<user_time::UserZone>& zone) {
  // Cleaning comes before the prefix test because quotes or blanks would hide the kind word: a
  // quoted "every 5m" becomes every 5m and then 5m.
  std::string text = clean_schedule_text(schedule);
  if (const std::string prefix = std::string(kind) + " "; text.starts_with(prefix))
    text.erase(0, prefix.size());
  if (kind == "every") {
    auto interval = every_interval(text);
    if (!interval) return fail(interval.error());
    // The durations are added to the instant itself, so the zone has no effect on them: "1d" is
    // 1440 minutes even across a clock change.
    return base + *interval;
  }
  if (kind == "in") return base + in_interval(text);
  if (kind == "cron") return cron::next_run_for_text(text, base, zone);
  if (kind == "at")
    return fail("`at` schedules are not timed yet \u2014 use a cron expression or `every`");
  return fail(fmt::format("unknown schedule_type: {}", kind));
}

std::string instant_text(user_time::UtcDateTime t) {
  using namespace std::chrono;
  // Rounds down, also before 1970, so the time within the day cannot be negative. An instant 1.5
  // seconds before the epoch falls on 1969-12-31 at 23:59:58.500.
  const auto ms = floor<milliseconds>(t);
  const auto day = floor<days>(ms);
  const year_month_day date(day);
  const hh_mm_ss time(ms - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(),
                     time.subseconds().count());
}

namespace {

// What the row of a new task stores beside its name, payload and flag.
struct PreparedTask {
  KindedSchedule kinded;
  // Stays empty for the durations, which have no zone.
  std::optional<std::string> zone_text{};
  std::string next_run_at{};
};

Result<PreparedTask> prepare_task(std::string_view schedule_text,
                                  std::optional<std::string_view> timezone) {
  PreparedTask out{.kinded = split_schedule_text(schedule_text)};
  // The clock is read once and passed on as the base. The cast is needed because the system
  // clock's own unit may be coarser than nanoseconds.
  const auto base =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  // The zone is settled before the first run, which needs it. Of two problems in one request, the
  // zone is therefore the one reported.
  auto zone_text = default_schedule_timezone(out.kinded.kind, timezone);
  if (!zone_text) return fail(zone_text.error());
  out.zone_text = std::move(*zone_text);
  const auto zone = user_time::parse_timezone(
      out.zone_text ? std::optional<std::string_view>(*out.zone_text) : std::nullopt,
      std::nullopt);
  auto next = next_run(out.kinded.schedule, out.kinded.kind, base, zone);
  if (!next) return fail(next.error());
  out.next_run_at = instant_text(*next);
  return out;
}

// The view points into `task`, which must outlive its use. Both callers keep the task in a local
// until the insert returns.
std::optional<std::string_view> zone_of(const PreparedTask& task) {
  return task.zone_text ? std::optional<std::string_view>(*task.zone_text) : std::nullopt;
}

}  // namespace

Result<std::int64_t> add_task(db::Database& db, std::string_view name,
                              std::string_view schedule_text, std::string_view payload,
                              std::string_view payload_type, bool one_shot,
                              std::optional<std::string_view> timezone) {
  auto task = prepare_task(schedule_text, timezone);
  if (!task) return fail(task.error());
  return db.add_scheduled_task(name, task->kinded.schedule, task->kinded.kind, payload_type,
                               payload, one_shot,
                               std::optional<std::string_view>(task->next_run_at), zone_of(*task));
}

Result<std::int64_t> add_task_on(sqlite::Connection& c, std::string_view name,
                                 std::string_view schedule_text, std::string_view payload,
                                 std::string_view payload_type, bool one_shot,
                                 std::optional<std::string_view> timezone) {
  // A bad schedule returns before the connection is used. The transaction is neither committed nor
  // rolled back here; that stays with the caller.
  auto task = prepare_task(schedule_text, timezone);
  if (!task) return fail(task.error());
  return db::insert_scheduled_task(c, name, task->kinded.schedule, task->kinded.kind,
                                   payload_type, payload, one_shot,
                                   std::optional<std::string_view>(task->next_run_at),
                                   zone_of(*task));
}

}  // namespace orv::scheduler
