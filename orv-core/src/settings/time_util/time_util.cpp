// Stored time texts and Unix seconds from the system clock.
#include "time_util/time_util.h"

#include <fmt/format.h>

namespace orv::time_util {

using namespace std::chrono;

// Turns a system clock instant into a UTC calendar text or a count of whole seconds; the "now"
// forms only pass in the current clock reading. Both conversions round down, so parts of a second
// are dropped towards the past, before 1970 too.
std::string utc_string(system_clock::time_point at) {
  const auto whole = floor<seconds>(at);
  const auto day_start = floor<days>(whole);
  const year_month_day ymd{day_start};
  const hh_mm_ss<seconds> tod{whole - day_start};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     tod.hours().count(), tod.minutes().count(), tod.seconds().count());
}

std::string now_utc_string() { return utc_string(system_clock::now()); }

std::uint64_t unix_seconds(system_clock::time_point at) {
  const auto secs = floor<seconds>(at.time_since_epoch()).count();
  // One millisecond before 1970 floors to -1, and the cast alone would turn that into a huge
  // number.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::uint64_t unix_now() { return unix_seconds(system_clock::now()); }

}  // namespace orv::time_util
