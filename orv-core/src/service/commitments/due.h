// When a commitment is due: the model's loose due fields read into one
// naive-UTC instant, or the short reason it stays undated; and the small
// time operations the commitment code shares (the stored instant text, the
// next local morning). Pure functions; thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "user_time/zone.h"

namespace orv::commitments {

struct ExtractedCommitment;

// Dated: `text` is the due instant as "%Y-%m-%d %H:%M:%S" (UTC).
// Undated: `text` is the reason ("no time stated", "time stated but not
// resolved", "unparseable due_at", "in the past", "more than 400 days out").
struct DueResolution {
  enum class Kind { kDated, kUndated };
  Kind kind = Kind::kUndated;
  std::string text;

  bool dated() const { return kind == Kind::kDated; }
  // The instant text when dated, else nothing.
  std::optional<std::string> due_at() const {
    return dated() ? std::optional<std::string>(text) : std::nullopt;
  }
  friend bool operator==(const DueResolution&, const DueResolution&) = default;
};

// The due time of a commitment against `now` in the person's `zone`: a
// "date" precision means 09:00 local that day; anything else but "none"
// wants an RFC 3339 date-time. Dated only when later than now and no later
// than now plus 400 days.
DueResolution resolve_due(const ExtractedCommitment& c, user_time::UtcDateTime now,
                          const user_time::UserZone& zone);
// The same from the three fields themselves.
DueResolution resolve_due_fields(std::string_view due_at, std::string_view due_text,
                                 std::string_view due_precision, user_time::UtcDateTime now,
                                 const user_time::UserZone& zone);

// The stored text of an instant, "%Y-%m-%d %H:%M:%S" (fraction dropped).
std::string fmt_instant(user_time::UtcDateTime at);

// 09:00 local on the day after `local_date` in `zone`, as instant text;
// nothing when the clock skips that time.
std::optional<std::string> next_morning(std::chrono::year_month_day local_date,
                                        const user_time::UserZone& zone);

}  // namespace orv::commitments
