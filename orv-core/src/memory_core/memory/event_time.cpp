// Event time from a source's name or modification time. Local dates go
// through the C library's zone (mktime/localtime_r), which follows TZ and
// the system zone with its daylight-saving rules.
#include "memory/event_time.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "util/text.h"

namespace orv::memory::event_time {
namespace {

// A decimal field as ordinary integer parsing reads it: an optional sign,
// then digits, nothing else.
std::optional<int> parse_field(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  int value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

bool in_range(int year, int month) { return year >= 1970 && year <= 2999 && month >= 1 && month <= 12; }

std::optional<std::string> file_time(const std::filesystem::path& root, std::string_view path) {
  const std::filesystem::path file =
      path.starts_with("scan:") ? std::filesystem::path(path.substr(5)) : root / path;
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return format_utc(std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(written)));
}

}  // namespace

std::string format_utc(std::chrono::sys_seconds seconds) {
  const auto days = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date{days};
  const std::chrono::hh_mm_ss time{seconds - days};
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u %02ld:%02ld:%02ld", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                static_cast<long>(time.seconds().count()));
  return out;
}

std::optional<std::string> local_midnight_utc(int year, int month, int day) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;
  // mktime moves a skipped local time instead of refusing it and picks either
  // side of a repeated one, so try both daylight-saving readings and keep
  // those that read back as this very midnight.
  std::optional<std::time_t> best;
  for (const int dst : {0, 1}) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_isdst = dst;
    const std::time_t t = std::mktime(&tm);
    std::tm back{};
    if (!localtime_r(&t, &back)) continue;
    if (back.tm_year != year - 1900 || back.tm_mon != month - 1 || back.tm_mday != day ||
        back.tm_hour != 0 || back.tm_min != 0 || back.tm_sec != 0) {
      continue;
    }
    if (!best || t < *best) best = t;
  }
  if (!best) return std::nullopt;
  return format_utc(std::chrono::sys_seconds{std::chrono::seconds{*best}});
}

std::optional<std::string> event_time_for_path(const std::filesystem::path& root,
                                               std::string_view path) {
  const std::string stem_native = std::filesystem::path(path).stem().native();
  if (stem_native.empty() || !util::is_valid_utf8(stem_native)) return file_time(root, path);
  std::string_view stem = stem_native;
  if (stem.size() >= 10 && stem.starts_with("extracted-")) stem.remove_prefix(10);

  bool try_month = true;
  if (stem.size() >= 10) {
    if (stem[4] != '-') {
      try_month = false;
    } else if (stem[7] == '-') {
      const auto year = parse_field(stem.substr(0, 4));
      const auto month = parse_field(stem.substr(5, 2));
      const auto day = parse_field(stem.substr(8, 2));
      if (year && month && day && in_range(*year, *month) && *day >= 1 && *day <= 31) {
        if (auto midnight = local_midnight_utc(*year, *month, *day)) return midnight;
        return file_time(root, path);
      }
    }
  }
  if (try_month && stem.size() >= 7 && stem[4] == '-') {
    const auto year = parse_field(stem.substr(0, 4));
    const auto month = parse_field(stem.substr(5, 2));
    if (year && month && in_range(*year, *month)) {
      if (auto first = local_midnight_utc(*year, *month, 1)) return first;
    }
  }
  return file_time(root, path);
}

}  // namespace orv::memory::event_time
