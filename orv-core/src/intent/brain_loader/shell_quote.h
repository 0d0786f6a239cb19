// Words for the shell commands the brain loader writes into its answers
// (the held call's "./orv-core call ...", the guidance block's direct calls),
// so that a name pasted from an answer reaches the command as itself. Pure.
#pragma once

#include <string>
#include <string_view>

namespace orv::brain_loader {

// The word as it is when the shell reads it as itself (letters, digits and
// _ - . / : @ + = , %), else in single quotes with each quote inside closed,
// escaped and reopened ('\''). The empty word is ''.
std::string shell_word(std::string_view word);

// The text in single quotes, plain or not, each quote inside closed, escaped
// and reopened: one shell word (JSON arguments, say).
std::string single_quoted(std::string_view text);

}  // namespace orv::brain_loader
