// The next firing of a cron schedule: a search over wall-clock times, then
// the step from a wall-clock time to an instant, which is where daylight
// saving needs care.
#include "cron/next.h"

#include <algorithm>
#include <array>

namespace orv::cron {
namespace {

using namespace std::chrono;
using user_time::UserZone;
using user_time::UtcDateTime;

// The first wall-clock time at or after `from` that the schedule matches.
std::optional<local_seconds> next_local_match(const Schedule& s, local_seconds from) {
  const local_days start_day = floor<days>(from);
  const year_month_day start{start_day};
  const hh_mm_ss<seconds> clock{from - start_day};
  const int y0 = static_cast<int>(start.year());
  const unsigned m0 = static_cast<unsigned>(start.month());
  const unsigned d0 = static_cast<unsigned>(start.day());
  const int h0 = static_cast<int>(clock.hours().count());
  const int mi0 = static_cast<int>(clock.minutes().count());
  const int s0 = static_cast<int>(clock.seconds().count());

  for (int y = std::max(y0, kFirstYear); y <= kLastYear; ++y) {
    if (!s.matches_year(y)) continue;
    const bool same_y = y == y0;
    for (unsigned m = same_y ? m0 : 1; m <= 12; ++m) {
      if (!s.months[m]) continue;
      const bool same_m = same_y && m == m0;
      const unsigned month_end = static_cast<unsigned>((year{y} / month{m} / last).day());
      for (unsigned d = same_m ? d0 : 1; d <= month_end; ++d) {
        const year_month_day date{year{y}, month{m}, day{d}};
        if (!s.matches_day(date)) continue;
        const bool same_d = same_m && d == d0;
        for (int h = same_d ? h0 : 0; h < 24; ++h) {
          if (!s.hours[static_cast<std::size_t>(h)]) continue;
          const bool same_h = same_d && h == h0;
          for (int mi = same_h ? mi0 : 0; mi < 60; ++mi) {
            if (!s.minutes[static_cast<std::size_t>(mi)]) continue;
            const bool same_mi = same_h && mi == mi0;
            for (int sec = same_mi ? s0 : 0; sec < 60; ++sec) {
              if (s.seconds[static_cast<std::size_t>(sec)])
                return local_days{date} + hours{h} + minutes{mi} + seconds{sec};
            }
          }
        }
      }
    }
  }
  return std::nullopt;
}

seconds offset_at(const UserZone& zone, sys_seconds t) { return zone.offset_at(UtcDateTime(t)); }

// The instants whose reading on the zone's clock is `local`, earliest
// first: none in a gap, two in a fold. Every such instant lies within a day
// of the reading taken as UTC, so the offsets in force a day before, at and
// a day after it are the only candidates.
struct Occurrences {
  std::array<sys_seconds, 2> at{};
  int count = 0;
};

Occurrences occurrences(const UserZone& zone, local_seconds local) {
  const sys_seconds as_utc{local.time_since_epoch()};
  Occurrences out;
  for (const sys_seconds probe : {as_utc - days(1), as_utc, as_utc + days(1)}) {
    const seconds offset = offset_at(zone, probe);
    const sys_seconds candidate = as_utc - offset;
    if (offset_at(zone, candidate) != offset) continue;
    if (std::find(out.at.begin(), out.at.begin() + out.count, candidate) != out.at.begin() + out.count) continue;
    if (out.count < 2) out.at[static_cast<std::size_t>(out.count++)] = candidate;
  }
  if (out.count == 2 && out.at[1] < out.at[0]) std::swap(out.at[0], out.at[1]);
  return out;
}

// The instant the clock jumps over `local`, a reading it skips: the first
// instant whose reading is later. Nothing if the zone's data disagree.
std::optional<sys_seconds> end_of_gap(const UserZone& zone, local_seconds local) {
  const sys_seconds as_utc{local.time_since_epoch()};
  const seconds before = offset_at(zone, as_utc - days(1));
  const seconds after = offset_at(zone, as_utc + days(1));
  sys_seconds lo = as_utc - std::max(before, after);
  sys_seconds hi = as_utc - std::min(before, after);
  const auto past = [&](sys_seconds t) { return floor<seconds>(zone.to_local(UtcDateTime(t))) > local; };
  if (past(lo) || !past(hi)) return std::nullopt;
  while (hi - lo > seconds(1)) {
    const sys_seconds mid = lo + (hi - lo) / 2;
    (past(mid) ? hi : lo) = mid;
  }
  return hi;
}

// A fold, from the two instants of one repeated reading: the clock goes
// back at `transition`; readings from `first_repeated` up to (not
// including) `first_fresh` occur twice, the second time with `later_offset`.
struct Fold {
  sys_seconds transition;
  seconds later_offset;
  local_seconds first_repeated;
  local_seconds first_fresh;
};

Fold fold_of(const UserZone& zone, const Occurrences& twice) {
  const seconds earlier_offset = offset_at(zone, twice.at[0]);
  const seconds later_offset = offset_at(zone, twice.at[1]);
  sys_seconds lo = twice.at[0];
  sys_seconds hi = twice.at[1];
  while (hi - lo > seconds(1)) {
    const sys_seconds mid = lo + (hi - lo) / 2;
    (offset_at(zone, mid) == earlier_offset ? lo : hi) = mid;
  }
  return Fold{hi, later_offset, local_seconds{(hi + later_offset).time_since_epoch()},
              local_seconds{(hi + earlier_offset).time_since_epoch()}};
}

std::optional<sys_seconds> next_in_zone(const Schedule& s, sys_seconds base, const UserZone& zone) {
  const local_seconds base_local = floor<seconds>(zone.to_local(UtcDateTime(base)));
  const bool every_hour = s.hours.all();
  std::optional<sys_seconds> second_pass;

  // A base in the first pass of a fold: the repeated readings at or before
  // the base's own come round again after it, in the second pass.
  if (every_hour) {
    if (const Occurrences here = occurrences(zone, base_local); here.count == 2 && base == here.at[0]) {
      const Fold fold = fold_of(zone, here);
      if (auto m = next_local_match(s, fold.first_repeated); m && *m < fold.first_fresh)
        second_pass = sys_seconds{m->time_since_epoch()} - fold.later_offset;
    }
  }

  local_seconds from = base_local + seconds(1);
  // Each round moves past one wall-clock match; only a skipped or repeated
  // stretch of the clock takes more than one, so the bound is never reached
  // by real zone data.
  for (int round = 0; round < 1'000'000; ++round) {
    const auto match = next_local_match(s, from);
    if (!match) break;
    const Occurrences at = occurrences(zone, *match);
    std::optional<sys_seconds> fires;
    if (at.count == 0) {
      fires = end_of_gap(zone, *match);
    } else if (at.count == 1 || at.at[0] > base) {
      fires = at.at[0];
    } else if (every_hour && at.at[1] > base) {
      fires = at.at[1];
    } else {
      // A repeated reading whose first occurrence is behind us: so are those
      // of the rest of the repeated stretch.
      from = std::max(fold_of(zone, at).first_fresh, *match + seconds(1));
      continue;
    }
    if (fires && *fires > base) return second_pass ? std::min(*second_pass, *fires) : *fires;
    from = *match + seconds(1);
  }
  return second_pass;
}

}  // namespace

std::optional<UtcDateTime> next_after(const Schedule& schedule, UtcDateTime base,
                                      const std::optional<UserZone>& zone) {
  // A whole-second instant is after `base` exactly when it is after the
  // whole second that holds `base`.
  const sys_seconds whole = floor<seconds>(base);
  if (!zone) {
    const auto match = next_local_match(schedule, local_seconds{whole.time_since_epoch()} + seconds(1));
    if (!match) return std::nullopt;
    return UtcDateTime(sys_seconds{match->time_since_epoch()});
  }
  const auto next = next_in_zone(schedule, whole, *zone);
  if (!next) return std::nullopt;
  return UtcDateTime(*next);
}

}  // namespace orv::cron
