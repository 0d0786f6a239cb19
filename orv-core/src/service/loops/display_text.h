// How the proactive loops show a stored fact's text inside a finding: one
// line, at most 90 characters (the heartbeat's attention lines take 120).
// Pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orv::loops {

// `text` trimmed, every line feed turned into a blank, and, when longer than
// `longest` characters (code points), cut to its first `longest` - 1
// followed by "…".
std::string clip_for_display(std::string_view text, std::size_t longest = 90);

}  // namespace orv::loops
