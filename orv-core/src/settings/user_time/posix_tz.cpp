// Reading and applying the POSIX TZ rule strings of compiled zone files.
#include "user_time/posix_tz.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace orv::user_time {
namespace {

using std::chrono::seconds;

// Parses a POSIX TZ string into offsets and change rules, cuts that string out of a zone file's
// bytes, and finds the offset in force at a UTC instant. The reader is a cursor moving forward
// over the text; a malformed part gives nothing, and parse_posix_tz then gives up on the whole
// string. For a reading, rule_day turns the rules into dated changes, which are sorted and walked
// up to the instant. The reader holds only a view, so the text must outlive it.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool done() const { return i_ >= s_.size(); }
  char peek() const { return done() ? '\0' : s_[i_]; }
  bool eat(char c) {
    // At the end peek gives '\0', so the done test keeps eat('\0') from stepping past the text.
    if (peek() != c || done()) return false;
    ++i_;
    return true;
  }

  // "<...>" or three or more letters.
  std::optional<std::string> name() {
    // The bracketed form may hold digits and signs, as in "<-03>3", whose name is "-03"; without
    // brackets the "-" would start the offset.
    if (eat('<')) {
      const std::size_t start = i_;
      while (!done() && peek() != '>') ++i_;
      if (done()) return std::nullopt;
      std::string out(s_.substr(start, i_ - start));
      ++i_;
      if (out.empty()) return std::nullopt;
      return out;
    }
    const std::size_t start = i_;
    while (!done() && std::isalpha(static_cast<unsigned char>(peek()))) ++i_;
    if (i_ - start < 3) return std::nullopt;
    return std::string(s_.substr(start, i_ - start));
  }

  std::optional<int> number(int max_digits) {
    int value = 0, digits = 0;
    // Digits beyond max_digits stay unread for the next step to meet. With the limits of 1 to 3
    // used here the value stays below 1000, so it cannot overflow.
    while (digits < max_digits && std::isdigit(static_cast<unsigned char>(peek()))) {
      value = value * 10 + (peek() - '0');
      ++i_;
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    return value;
  }

  // [+-]h[h[h]][:mm[:ss]]
  std::optional<seconds> signed_time(int max_hours) {
    int sign = 1;
    if (eat('-')) {
      sign = -1;
    } else {
      eat('+');
    }
    const auto h = number(3);
    // The limit applies to the hour alone, so with 24 a text of 24:59:59 still passes.
    if (!h || *h > max_hours) return std::nullopt;
    int m = 0, sec = 0;
    if (eat(':')) {
      const auto mm = number(2);
      if (!mm || *mm > 59) return std::nullopt;
      m = *mm;
      if (eat(':')) {
        const auto ss = number(2);
        if (!ss || *ss > 59) return std::nullopt;
        sec = *ss;
      }
    }
    // The sign covers the whole sum: "-5:30" is -(18000 + 1800) = -19800 seconds, not -5 hours
    // plus 30 minutes.
    return seconds(sign * (*h * 3600 + m * 60 + sec));
  }

  std::optional<PosixTz::Rule> rule() {
    PosixTz::Rule r;
    if (eat('J')) {
      const auto n = number(3);
      if (!n || *n < 1 || *n > 365) return std::nullopt;
      r.kind = PosixTz::Rule::Kind::kJulian1;
      r.day = *n;
    } else if (eat('M')) {
      const auto m = number(2);
      if (!m || *m < 1 || *m > 12 || !eat('.')) return std::nullopt;
      const auto w = number(1);
      if (!w || *w < 1 || *w > 5 || !eat('.')) return std::nullopt;
      const auto d = number(1);
      if (!d || *d > 6) return std::nullopt;
      r.kind = PosixTz::Rule::Kind::kMonthWeekDay;
      r.month = *m;
      r.week = *w;
      r.weekday = *d;
    } else {
      const auto n = number(3);
      // No lower bound is needed, as number reads no sign; 0 is January 1.
      if (!n || *n > 365) return std::nullopt;
      r.kind = PosixTz::Rule::Kind::kJulian0;
      r.day = *n;
    }
    // Without "/time" the rule keeps its default of 02:00. Up to 167 hours either way are taken,
    // so a change may fall days away from the named day.
    if (eat('/')) {
      const auto t = signed_time(167);
      if (!t) return std::nullopt;
      r.time = *t;
    }
    return r;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The local midnight (as seconds on a zone-less clock) of the rule's day.
std::chrono::sys_days rule_day(const PosixTz::Rule& r, int year) {
  using namespace std::chrono;
  const sys_days jan1{std::chrono::year{year} / January / 1};
  switch (r.kind) {
    case PosixTz::Rule::Kind::kJulian1: {
      int d = r.day - 1;  // zero-based, Feb 29 never counted
      // Day 60 is March 1 in every year: 59 days after January 1 in a common year, 60 in a leap
      // year. Day 59, February 28, needs no shift.
      if (is_leap(year) && r.day >= 60) ++d;
      return jan1 + days(d);
    }
    case PosixTz::Rule::Kind::kJulian0:
      return jan1 + days(r.day);
    case PosixTz::Rule::Kind::kMonthWeekDay:
      break;
  }
  const auto ym = std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(r.month)};
  const weekday wd{static_cast<unsigned>(r.weekday)};
  // Week 5 means the last such weekday, not the fifth. March 2040 has Sundays on 4, 11, 18 and 25;
  // a fifth would land on April 1.
  if (r.week == 5) return sys_days{ym / wd[last]};
  return sys_days{ym / wd[static_cast<unsigned>(r.week)]};
}

}  // namespace

std::optional<PosixTz> parse_posix_tz(std::string_view text) {
  Reader in(text);
  PosixTz tz;
  auto std_name = in.name();
  if (!std_name) return std::nullopt;
  tz.std_abbrev = std::move(*std_name);
  const auto std_west = in.signed_time(24);
  if (!std_west) return std::nullopt;
  // The text counts west of UTC as positive, the struct east: "CET-1" reads as -3600 and is stored
  // as +3600.
  tz.std_offset = -*std_west;
  if (in.done()) return tz;

  PosixTz::Dst dst;
  auto dst_name = in.name();
  if (!dst_name) return std::nullopt;
  dst.abbrev = std::move(*dst_name);
  // Daylight time is one hour ahead unless the text gives its own offset, which then replaces
  // this: "CET-1CEST" gives 7200.
  dst.offset = tz.std_offset + seconds(3600);
  if (!in.done() && in.peek() != ',') {
    const auto west = in.signed_time(24);
    if (!west) return std::nullopt;
    dst.offset = -*west;
  }
  if (in.done()) {
    // No rules given: POSIX leaves them to the implementation; this is the
    // customary United States default.
    dst.start = {PosixTz::Rule::Kind::kMonthWeekDay, 0, 3, 2, 0, seconds(7200)};
    dst.end = {PosixTz::Rule::Kind::kMonthWeekDay, 0, 11, 1, 0, seconds(7200)};
  } else {
    if (!in.eat(',')) return std::nullopt;
    const auto start = in.rule();
    if (!start || !in.eat(',')) return std::nullopt;
    const auto end = in.rule();
    // Text left after the second rule makes the whole string invalid.
    if (!end || !in.done()) return std::nullopt;
    dst.start = *start;
    dst.end = *end;
  }
  tz.dst = std::move(dst);
  return tz;
}

std::optional<std::string> zone_file_footer(std::string_view bytes) {
  // The fifth byte is the format version. Version 1 files have '\0' there and no footer; the size
  // test must come before the byte is read.
  if (!bytes.starts_with("TZif") || bytes.size() < 5 || bytes[4] < '2') return std::nullopt;
  if (!bytes.ends_with('\n')) return std::nullopt;
  // The closing line end has to go first, or rfind would find it instead of the one that opens the
  // footer.
  bytes.remove_suffix(1);
  const std::size_t nl = bytes.rfind('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  const std::string_view footer = bytes.substr(nl + 1);
  // An empty last line means the file gives no rule, and a zero byte shows that the piece found is
  // binary data, not text.
  if (footer.empty() || footer.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(footer);
}

PosixReading posix_reading_at(const PosixTz& tz, std::chrono::sys_seconds utc) {
  using namespace std::chrono;
  if (!tz.dst) return {tz.std_offset, tz.std_abbrev};
  const PosixTz::Dst& dst = *tz.dst;
  // The year only centres the search, so standard time is close enough: the years on both sides
  // cover instants near the turn of the year.
  const int year = static_cast<int>(year_month_day{floor<days>(utc + tz.std_offset)}.year());

  // The changes of the years around the instant, in order; the last one
  // not after the instant says which offset holds.
  struct Change {
    sys_seconds at;
    bool to_dst;
  };
  std::array<Change, 6> changes{};
  std::size_t n = 0;
  for (int y = year - 1; y <= year + 1; ++y) {
    // A start is written in standard time, an end in daylight time.
    changes[n++] = {sys_seconds{rule_day(dst.start, y)} + dst.start.time - tz.std_offset, true};
    // For Berlin in 2040 this is October 28 03:00 less 2 hours, 01:00 UTC.
    changes[n++] = {sys_seconds{rule_day(dst.end, y)} + dst.end.time - dst.offset, false};
  }
  // In the southern hemisphere a year's end comes before its start, so the list is not yet in
  // order. Stability matters when changes coincide: if one year's end equals the next year's
  // start, the start stays later in the list and wins, so daylight time runs on without a gap.
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change& a, const Change& b) { return a.at < b.at; });
  bool in_dst = false;
  for (const Change& c : changes) {
    // A change exactly at the instant already counts: Berlin reads +2 hours at 01:00:00 UTC on
    // 2040-03-25.
    if (c.at > utc) break;
    in_dst = c.to_dst;
  }
  if (in_dst) return {dst.offset, dst.abbrev};
  return {tz.std_offset, tz.std_abbrev};
}

}  // namespace orv::user_time
