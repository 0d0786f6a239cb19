// The line test that keeps the background-task notification boilerplate
// assistants inject into a user's turn out of memory extraction, and the
// kept, unwrapped lines of a message built on it. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::memory_extraction {

// False for a line that, after its leading white space, starts with one of
// the notification boilerplate prefixes ("[SYSTEM NOTIFICATION - NOT USER
// INPUT]", "<task-notification>", "<status>", ...); true for every other
// line, empty lines included.
bool is_kept_line(std::string_view line);

// The lines of `text` (split at "\n", a "\r" before it removed, no line
// after a final "\n") that is_kept_line keeps, in order, each reduced:
// a "<summary>" or "<result>" line (after leading white space) to the text
// between the tag and its first closing tag (empty when it is not closed),
// a line ending in "</result>" to what comes before its first "</result>",
// any other line unchanged.
std::vector<std::string> kept_message_lines(std::string_view text);

}  // namespace orv::memory_extraction
