// The small naming rules of self-made skills: the slug of an ask, the plain
// label of a skill name, and the LIKE pattern that finds a skill's routes by
// their "skill_name" member. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace orv::skill_proposer {

// ASCII letters lower-cased and digits kept, every other character "-";
// the first four non-empty pieces between "-" joined by "-". Empty when the
// text has no ASCII letter or digit.
std::string slugify(std::string_view text);

// The name made readable: a leading "auto-" dropped (names longer than four
// bytes), the part after the last "-" cut off, the other "-" made spaces.
// "auto-check-inbox-3fa2c1" gives "check inbox".
std::string trigger_from_name(std::string_view name);

// "%\"skill_name\":%\"{name}\"%" with each double quote of the name
// preceded by a backslash: a LIKE pattern over intent_mappings'
// tool_parameters (matches ignore ASCII case; "_" and "%" in the name are
// wildcards, so callers that need the exact owner check the parsed member).
std::string skill_name_like_pattern(std::string_view name);

}  // namespace orv::skill_proposer
