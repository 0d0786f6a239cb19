// Due resolution; see due.h.
#include "commitments/due.h"

#include "user_time/time_text.h"
#include "util/text.h"

#include "commitments/extraction.h"

namespace orv::commitments {

namespace {

using namespace std::chrono;
using user_time::UtcDateTime;

// 400 × 86,400 seconds, so the limit is elapsed time and doesn't shift with clock changes in the
// person's zone.
constexpr seconds kHorizon{34'560'000};  // 400 days

DueResolution undated(std::string reason) {
  return {.kind = DueResolution::Kind::kUndated, .text = std::move(reason)};
}

// 09:00:00 local on `day` in `zone`.
std::optional<UtcDateTime> nine_local(local_days day, const user_time::UserZone& zone) {
  // Gives nothing when the zone has no such local time; resolve_due_fields then reports an
  // unparseable due_at and next_morning returns nothing.
  return zone.to_utc(user_time::LocalDateTime(day) + hours(9));
}

// The local date a "date" precision due names: the local date of an RFC
// 3339 instant, else a leading "%Y-%m-%d".
std::optional<local_days> due_date(std::string_view due_at, const user_time::UserZone& zone) {
  // The instant moves to the person's clock before the time of day is cut off:
  // 2026-09-12T02:00:00Z is still 11 September in New York.
  if (auto instant = user_time::read_rfc3339(due_at)) return floor<days>(zone.to_local(*instant));
  auto date = user_time::read_pattern(due_at, "%Y-%m-%d");
  // The size check also keeps the read of due_at[10] in bounds. "2026-09-11 at the latest" is read
  // from its first ten characters.
  if (!date && due_at.size() > 10) {
    // A cut inside a multi-byte character leaves no date.
    const auto next = static_cast<unsigned char>(due_at[10]);
    if ((next & 0xC0) != 0x80) date = user_time::read_pattern(due_at.substr(0, 10), "%Y-%m-%d");
  }
  if (!date) return std::nullopt;
  return floor<days>(*date);
}

}  // namespace

DueResolution resolve_due_fields(std::string_view due_at, std::string_view due_text,
                                 std::string_view due_precision, UtcDateTime now,
                                 const user_time::UserZone& zone) {
  const std::string_view at = util::trim(due_at);
  // Tested before due_at is looked at, so "none" wins even over a complete date-time.
  if (due_precision == "none") return undated("no time stated");
  if (at.empty())
    return undated(util::trim(due_text).empty() ? "no time stated"
                                                : "time stated but not resolved");
  std::optional<UtcDateTime> instant;
  if (due_precision == "date") {
    const auto day = due_date(at, zone);
    if (day) instant = nine_local(*day, zone);
  } else {
    instant = user_time::read_rfc3339(at);
  }
  if (!instant) return undated("unparseable due_at");
  // The present instant itself counts as past, while exactly 400 days ahead is still accepted
  // below.
  if (*instant <= now) return undated("in the past");
  if (*instant > now + kHorizon) return undated("more than 400 days out");
  return {.kind = DueResolution::Kind::kDated, .text = fmt_instant(*instant)};
}

DueResolution resolve_due(const ExtractedCommitment& c, UtcDateTime now,
                          const user_time::UserZone& zone) {
  return resolve_due_fields(c.due_at, c.due_text, c.due_precision, now, zone);
}

std::string fmt_instant(UtcDateTime at) { return user_time::stored_text(at); }

std::optional<std::string> next_morning(year_month_day local_date,
                                        const user_time::UserZone& zone) {
  // Converting an invalid date would quietly roll over, 31 February becoming a day in March.
  if (!local_date.ok()) return std::nullopt;
  // The day is added on the local calendar before converting to UTC, so the result stays at 09:00
  // even when the clock changes overnight.
  const auto at = nine_local(local_days(local_date) + days(1), zone);
  if (!at) return std::nullopt;
  return fmt_instant(*at);
}

}  // namespace orv::commitments
