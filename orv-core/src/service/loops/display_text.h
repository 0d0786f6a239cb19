// How the proactive loops show a stored fact's text inside a finding: one
// line, at most 90 characters. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace orv::loops {

// `text` trimmed, every line feed turned into a blank, and, when longer than
// 90 characters (code points), cut to its first 89 followed by "…".
std::string clip_for_display(std::string_view text);

}  // namespace orv::loops
