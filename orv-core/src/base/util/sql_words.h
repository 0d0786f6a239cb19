// The one rule for telling a text that is meant as an SQL statement from a
// sentence: its first whole word. Pure and thread-safe.
#pragma once

#include <string_view>

namespace orv::util {

// The leading run of ASCII letters of the trimmed text when a whole word
// ends there (at the text's end or at a character that is no letter, digit,
// "_" or non-ASCII byte); empty otherwise.
std::string_view sql_first_word(std::string_view text);

// Whether the first whole word is SELECT, INSERT, UPDATE or DELETE in any
// case. "selected the red one" and "select_all" are sentences.
bool is_sql_statement(std::string_view text);

}  // namespace orv::util
