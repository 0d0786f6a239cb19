// Age labels of injected memories (3d ago, 2mo ago, true until 5 Mar, week
// of 10 Mar), so the assistant can tell a fresh fact from an old one. Which
// labels a memory can get follows its chunk tag's class: work-log entries
// always show their age, a few durable fact tags only once they are stale,
// other tags never.
//
// Dates are read as UTC and taken on the person's clock. Thread-safe; the
// forms without a zone and a today read the person's zone and the clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "user_time/zone.h"

namespace orv::memory::age_label {

using Date = std::chrono::year_month_day;

// "today" for 0 days or fewer, then "Nd ago" to 13 days, whole weeks "Nw
// ago" to 59, whole 30-day months "Nmo ago" to 364, whole 365-day years "Ny
// ago" beyond.
std::string relative_age(std::int64_t days);

// A stored date ("2025-03-05 10:00:00", "2025-03-05T10:00:00Z", a fraction,
// or a bare date read as midnight UTC) as a calendar date in `zone`.
std::optional<Date> parse_date(std::string_view text, const user_time::UserZone& zone);
std::optional<Date> parse_date(std::string_view text);

// The label of one memory from its chunk tag, its date and its superseded
// date; nothing when it gets none, or when ORV_MEMORY_AGE_LABELS is "0".
std::optional<std::string> age_label(std::optional<std::string_view> tag,
                                     std::optional<std::string_view> date,
                                     std::optional<std::string_view> superseded);
// The same with the zone and the person's today given.
std::optional<std::string> age_label(std::optional<std::string_view> tag,
                                     std::optional<std::string_view> date,
                                     std::optional<std::string_view> superseded, Date today,
                                     const user_time::UserZone& zone);

}  // namespace orv::memory::age_label
