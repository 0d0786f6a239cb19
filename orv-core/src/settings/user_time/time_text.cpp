// Pattern reading is our own (the date library's parser accepts more than
// the stored forms allow); writing arbitrary patterns goes through the date
// library's strftime-style formatter.
#include "user_time/time_text.h"

#include <date/date.h>
#include <fmt/format.h>

#include <ctime>
#include <sstream>

namespace orv::user_time {
namespace {

using namespace std::chrono;

// Converts between date-time texts and nanosecond time points. The two readers gather numbers into
// Fields, and to_time checks them and builds the value; a mismatch, a bad date or leftover text
// gives nothing. The writers split an instant into day and time of day and print it, dropping the
// fraction except in rfc3339_utc_text. The year limits leave out the partial years at both ends of
// the range, so the sum in to_time cannot overflow.
constexpr int kMinYear = 1678;  // nanosecond time points hold 1677-09-21 to 2262-04-11
constexpr int kMaxYear = 2261;

// The defaults stand in for what a pattern does not mention: "09:05" read with "%H:%M" becomes
// 1970-01-01 09:05.
struct Fields {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  long long nanos = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Up to `max` digits at `i`, at least one.
std::optional<int> digits(std::string_view s, std::size_t& i, int max) {
  int value = 0, n = 0;
  // The index is moved past what was read, for the caller to go on from. Fewer digits than the
  // maximum are accepted, so "7" is as good as "07" here.
  while (n < max && i < s.size() && is_digit(s[i])) {
    value = value * 10 + (s[i] - '0');
    ++i;
    ++n;
  }
  if (n == 0) return std::nullopt;
  return value;
}

// "." and the fraction's digits at `i`; at most `max_kept` digits count, the
// rest are read and dropped. Nothing when no digit follows the dot or there
// are more than `max_read`.
std::optional<long long> fraction(std::string_view s, std::size_t& i, std::size_t max_read) {
  if (i >= s.size() || s[i] != '.') return std::nullopt;
  ++i;
  long long nanos = 0;
  std::size_t n = 0;
  while (i < s.size() && is_digit(s[i])) {
    if (++n > max_read) return std::nullopt;
    // Later digits are cut off, not rounded, which also keeps the value from overflowing on a long
    // fraction.
    if (n <= 9) nanos = nanos * 10 + (s[i] - '0');
    ++i;
  }
  if (n == 0) return std::nullopt;
  // Scales a short fraction up to nanoseconds: ".5" gives 5, then eight more zeros make 500000000.
  for (std::size_t k = n; k < 9; ++k) nanos *= 10;
  return nanos;
}

std::optional<LocalDateTime> to_time(const Fields& f) {
  if (f.year < kMinYear || f.year > kMaxYear) return std::nullopt;
  // A leap second, written as 60, is refused. Negative values need no test, as the readers take
  // digits only.
  if (f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  const year_month_day ymd{year{f.year}, month{static_cast<unsigned>(f.month)},
                           day{static_cast<unsigned>(f.day)}};
  // Refuses dates such as February 30 or month 0, which must happen before the conversion to days.
  if (!ymd.ok()) return std::nullopt;
  return LocalDateTime(local_days(ymd).time_since_epoch() + hours(f.hour) + minutes(f.minute) +
                       seconds(f.second) + nanoseconds(f.nanos));
}

}  // namespace

std::optional<LocalDateTime> read_pattern(std::string_view text, std::string_view pattern) {
  Fields f;
  std::size_t i = 0;
  // The pattern drives the loop while i marks the place in the text; other characters must match
  // exactly, and an unknown specifier, "%%" included, fails.
  for (std::size_t p = 0; p < pattern.size(); ++p) {
    if (pattern[p] != '%') {
      if (i >= text.size() || text[i] != pattern[p]) return std::nullopt;
      ++i;
      continue;
    }
    if (++p >= pattern.size()) return std::nullopt;
    std::optional<int> v;
    switch (pattern[p]) {
      case 'Y':
        v = digits(text, i, 4);
        if (v) f.year = *v;
        break;
      case 'm':
        v = digits(text, i, 2);
        if (v) f.month = *v;
        break;
      case 'd':
        v = digits(text, i, 2);
        if (v) f.day = *v;
        break;
      case 'H':
        v = digits(text, i, 2);
        if (v) f.hour = *v;
        break;
      case 'M':
        v = digits(text, i, 2);
        if (v) f.minute = *v;
        break;
      case 'S':
        v = digits(text, i, 2);
        if (v) f.second = *v;
        break;
      case '.': {
        // Only "%.f" is known. It takes the dot as well, so a text without a fraction fails.
        if (++p >= pattern.size() || pattern[p] != 'f') return std::nullopt;
        const auto nanos = fraction(text, i, 9);
        if (!nanos) return std::nullopt;
        f.nanos = *nanos;
        // Marks success for the shared test after the switch; the value itself is not used.
        v = 0;
        break;
      }
      default:
        return std::nullopt;
    }
    if (!v) return std::nullopt;
  }
  // Text beyond the pattern is an error: "2025-05-01x" does not match "%Y-%m-%d".
  if (i != text.size()) return std::nullopt;
  return to_time(f);
}

std::optional<UtcDateTime> read_rfc3339(std::string_view s) {
  // YYYY-MM-DD?HH:MM:SS[.f](Z|±hh:mm), every field at its full width.
  auto fixed = [&](std::size_t at, std::size_t width) -> std::optional<int> {
    if (at + width > s.size()) return std::nullopt;
    int value = 0;
    for (std::size_t k = at; k < at + width; ++k) {
      if (!is_digit(s[k])) return std::nullopt;
      value = value * 10 + (s[k] - '0');
    }
    return value;
  };
  // Date and time take 19 characters and the zone at least one more. The length is tested first so
  // that the fixed positions can be read.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  const auto y = fixed(0, 4), mo = fixed(5, 2), d = fixed(8, 2);
  const auto h = fixed(11, 2), mi = fixed(14, 2), se = fixed(17, 2);
  if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
  Fields f{*y, *mo, *d, *h, *mi, *se, 0};
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    // Any number of digits is accepted here, though only nine count; read_pattern refuses a tenth.
    const auto nanos = fraction(s, i, std::string_view::npos);
    if (!nanos) return std::nullopt;
    f.nanos = *nanos;
  }
  if (i >= s.size()) return std::nullopt;
  seconds offset{0};
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    const auto oh = fixed(i + 1, 2), om = fixed(i + 4, 2);
    if (!oh || !om || i + 3 >= s.size() || s[i + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = hours(*oh) + minutes(*om);
    // The minutes change sign too: "-03:30" is -12600 seconds.
    if (s[i] == '-') offset = -offset;
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  const auto local = to_time(f);
  if (!local) return std::nullopt;
  // Written time is UTC plus the offset, so the offset is taken off: 12:00+02:00 is 10:00 UTC. The
  // year limits were tested on the written date; an offset below one day cannot push the result
  // out of the nanosecond range.
  return as_utc(*local) - offset;
}

std::string format_local(LocalDateTime t, std::string_view pattern, std::optional<seconds> offset,
                         std::optional<std::string_view> abbrev) {
  // With whole seconds, "%S" prints two digits and no fraction.
  const date::local_seconds whole{floor<seconds>(t.time_since_epoch())};
  const std::string fmt_text(pattern);
  // The formatter is handed pointers, so these copies must live until it returns. A null pointer
  // says that no value was given, which an empty abbreviation would not.
  const std::string abbrev_text(abbrev.value_or(""));
  const seconds offset_value = offset.value_or(seconds(0));
  std::ostringstream out;
  // Keeps month and weekday names the same whatever the global locale is.
  out.imbue(std::locale::classic());
  date::to_stream(out, fmt_text.c_str(), whole, abbrev ? &abbrev_text : nullptr,
                  offset ? &offset_value : nullptr);
  return out.str();
}

std::string stored_text(LocalDateTime t) {
  // Floor, unlike truncation, keeps the time of day from going negative for instants before 1970.
  const auto whole = floor<seconds>(t);
  const auto day_start = floor<days>(whole);
  const year_month_day ymd{day_start};
  const hh_mm_ss<seconds> tod{whole - day_start};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     tod.hours().count(), tod.minutes().count(), tod.seconds().count());
}

std::string stored_text(UtcDateTime t) { return stored_text(as_local(t)); }

std::string rfc3339_utc_text(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(now.time_since_epoch()).count();
  auto secs = ns / 1'000'000'000;
  auto frac = ns % 1'000'000'000;
  // Division truncates towards zero, so an instant before 1970 can leave a negative rest. For -1
  // ms, 0 and -1000000 become -1 and 999000000, printed as 23:59:59.999.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    // Uses the shortest of 3, 6 or 9 digits that loses nothing: 900000000 gives ".900", 1000 gives
    // ".000001" and 1500 gives ".000001500". A whole second gets no fraction.
    if (frac % 1'000'000 == 0)
      out += fmt::format(".{:03}", frac / 1'000'000);
    else if (frac % 1'000 == 0)
      out += fmt::format(".{:06}", frac / 1'000);
    else
      out += fmt::format(".{:09}", frac);
  }
  out += "+00:00";
  return out;
}

}  // namespace orv::user_time
