// The list and quote markers a memory line may open with, taken off so the
// line reads as plain text. Pure; safe from any thread.
#pragma once

#include <string_view>

namespace orv::memory_flush {

// `line` trimmed, then without leading ">" quote marks, without leading list
// markers ("-" or "*" followed by white space) and without leading "*";
// white space after each removed mark goes too. A view into `line`.
std::string_view strip_list_marker(std::string_view line);

}  // namespace orv::memory_flush
