// Splitting a prompt into the questions it asks, so that memory is searched
// once per question ("what is my dog's name? and where was I born?").
// Lower-casing here folds ASCII letters only; words are the pieces between
// runs of Unicode white space. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orv::inject_select {

// `clause` trimmed of white space, then of white space, "-" and "•" at both
// ends, without one leading "and " or "& " (any ASCII case).
std::string normalize_clause(std::string_view clause);

// `clause` with "?" appended unless it already ends in "?", "." or "!".
std::string ensure_question_mark(std::string_view clause);

// One to six texts. Two or more are the prompt's sub-questions, each ending
// in "?", "." or "!": the pieces of three or more words between question
// marks and line ends, or else the pieces between commas, " and " and " & "
// that read as questions. One is the whole prompt, trimmed.
std::vector<std::string> prompt_terms(std::string_view prompt);

// The pieces of `text` between runs of Unicode white space.
std::size_t word_count(std::string_view text);

}  // namespace orv::inject_select
