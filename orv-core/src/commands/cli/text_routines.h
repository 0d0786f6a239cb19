// Small text routines of the command handlers: the text of the current
// command line and the "blank means absent" reading of optional texts.
// Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::cli {

// `given` when there is one; otherwise this process's arguments after the
// program name, joined by single blanks (bytes that are not UTF-8 become
// U+FFFD).
std::string invocation_text(std::optional<std::string_view> given);

// The text unchanged when it holds a character that is not white space;
// otherwise nothing.
std::optional<std::string> non_empty(std::optional<std::string_view> text);

}  // namespace orv::cli
