// Quoting of names for the copy-paste shell commands of answers.
#include "brain_loader/shell_quote.h"

#include <algorithm>
#include <cctype>

namespace orv::brain_loader {

std::string shell_word(std::string_view word) {
  // The empty word is tested first because `all_of` is true for an empty range and the word would
  // vanish from the command. The parameter is `unsigned char` since `isalnum` must not be given a
  // negative value.
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == '/' || c == ':' || c == '@' || c == '+' ||
           c == '=' || c == ',' || c == '%';
  });
  if (plain) return std::string(word);
  return single_quoted(word);
}

std::string single_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so the string is left and re-entered: it's
    // becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += "'";
  return out;
}

}  // namespace orv::brain_loader
