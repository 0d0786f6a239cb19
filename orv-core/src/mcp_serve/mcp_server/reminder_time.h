// Time texts of the reminder and schedule tools: a bare clock time to the
// next moment it occurs, the person's "when" text to a schedule text the
// scheduler reads, and a stored instant shown on the person's clock.
//
// Pure apart from reading the person's zone; thread-safe; none fails
// (nothing means the text is not in a form the routine knows).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "user_time/zone.h"

namespace orv::mcp_server {

// "3:30" → the next local "%Y-%m-%d %H:%M" at which 3:30 AM or PM comes
// after `now_local`. The hour must be one digit unless `ambiguous_12h`.
std::optional<std::string> resolve_bare_clock_time(std::string_view text, bool ambiguous_12h,
                                                   user_time::LocalDateTime now_local);

// "H:MM" or "H:MM:SS" (hour one or two digits) zero-padded, or nothing.
std::optional<std::string> normalize_clock_time(std::string_view text);

// "in …" (lower-cased), "at HH:MM" or "at YYYY-MM-DD HH:MM:SS"; every
// capital "T" of the text reads as a space.
std::optional<std::string> normalize_when(std::string_view text);

// A stored instant (RFC 3339, or "%Y-%m-%d %H:%M:%S" as UTC) as
// "%A, %B %-d, %Y at %-I:%M %p" on the person's clock.
std::optional<std::string> format_local_time(std::string_view text);
// The same on `zone`'s clock.
std::optional<std::string> format_local_time(std::string_view text, const user_time::UserZone& zone);

}  // namespace orv::mcp_server
