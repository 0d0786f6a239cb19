// What one run of the commitments lane did (`CommitmentCycleReport`), with
// its JSON form and its one-line summary, and the "now" line that tells the
// extraction model (and the person, in a probe) the present moment on the
// person's clock. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "user_time/zone.h"

namespace orv::commitments {

// Hours a failed extraction stays worth retrying.
inline constexpr int kRetryWindowHours = 24;

// The counters and cursor positions of one lane run, in their declared
// (and JSON) order.
struct CommitmentCycleReport {
  std::uint64_t scanned = 0;
  std::uint64_t candidates = 0;
  std::uint64_t calls = 0;
  std::uint64_t stored = 0;
  std::uint64_t armed = 0;
  std::uint64_t chased = 0;
  bool tz_nudged = false;
  std::uint64_t undated = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t closes_seen = 0;
  std::uint64_t close_reports_recorded = 0;
  std::uint64_t errors = 0;
  std::string tz_source;
  std::optional<std::int64_t> primed_to = std::nullopt;
  std::optional<std::int64_t> retry_from = std::nullopt;
  std::uint64_t given_up = 0;

  // The one-line form: the first-run line when primed_to is set, else the
  // counters with the nudge, retry and gave-up suffixes.
  std::string summary() const;
  // The sixteen keys in field order, two-space indentation, nulls kept.
  std::string json_text() const;

  friend bool operator==(const CommitmentCycleReport&, const CommitmentCycleReport&) = default;
};

// "Friday 2026-07-03 12:15 (UTC+02:00) — timezone Europe/Berlin": `now` on
// `zone`'s clock, its offset (the machine's present one for the machine's
// own zone) and the zone's label.
std::string now_line(user_time::UtcDateTime now, const user_time::UserZone& zone);

}  // namespace orv::commitments
