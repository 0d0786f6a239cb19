// The first-word rule for SQL statements; see sql_words.h.
#include "util/sql_words.h"

#include <array>

#include "util/text.h"

namespace orv::util {
namespace {

constexpr std::array<std::string_view, 4> kStatementWords = {"SELECT", "INSERT", "UPDATE", "DELETE"};

// Tests plain ranges, so the locale has no say in what a letter is.
bool ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string_view sql_first_word(std::string_view text) {
  text = trim(text);
  std::size_t end = 0;
  while (end < text.size() && ascii_letter(static_cast<unsigned char>(text[end]))) ++end;
  // "select_all" stops at "_" and yields nothing, while "SELECT*" yields "SELECT". A byte from
  // 0x80 up belongs to a non-ASCII character that may continue the word.
  if (end < text.size()) {
    const auto next = static_cast<unsigned char>(text[end]);
    if (next == '_' || (next >= '0' && next <= '9') || next >= 0x80) return {};
  }
  return text.substr(0, end);
}

// An empty first word equals none of the four, so blank text is no statement.
bool is_sql_statement(std::string_view text) {
  const std::string_view word = sql_first_word(text);
  for (std::string_view known : kStatementWords)
    if (ascii_iequals(word, known)) return true;
  return false;
}

}  // namespace orv::util
