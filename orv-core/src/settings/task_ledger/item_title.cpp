// Title extraction for task lines.
#include "task_ledger/item_title.h"

#include "util/text.h"

namespace orv::task_ledger {
namespace {

// Length of the Unicode white-space character at `i`, 0 when there is none.
// The white space above ASCII is U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) -> unsigned {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  const unsigned b0 = at(0);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  if (b0 == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (b0 == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;
  if (b0 == 0xE2 && at(1) == 0x80 &&
      ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF)) {
    return 3;
  }
  if (b0 == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;
  if (b0 == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;
  return 0;
}

// The text between the first `mark` and the next one; empty when there is
// no such pair.
std::string_view between(std::string_view text, std::string_view mark) {
  const auto open = text.find(mark);
  if (open == std::string_view::npos) return {};
  const auto start = open + mark.size();
  const auto close = text.find(mark, start);
  if (close == std::string_view::npos) return {};
  return text.substr(start, close - start);
}

std::string_view title_part(std::string_view text) {
  if (auto bold = between(text, "**"); !bold.empty()) return bold;
  if (auto bold = between(text, "__"); !bold.empty()) return bold;
  if (auto dash = text.find(" \u2014 "); dash != std::string_view::npos) return text.substr(0, dash);
  if (auto colon = text.find(':'); colon != std::string_view::npos) return text.substr(0, colon);
  return text;
}

}  // namespace

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    if (const auto n = white_space_at(text, i); n > 0) {
      if (i > start) words.push_back(text.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) words.push_back(text.substr(start));
  return words;
}

std::string item_title(std::string_view text) {
  std::string_view rest = util::trim(text);
  for (std::string_view mark : {"- [ ]", "- [x]", "- [X]", "- []"}) {
    if (rest.starts_with(mark)) {
      rest = util::trim(rest.substr(mark.size()));
      break;
    }
  }
  std::string joined;
  for (const auto word : split_white_space(title_part(rest))) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return util::to_lower(joined);
}

}  // namespace orv::task_ledger
