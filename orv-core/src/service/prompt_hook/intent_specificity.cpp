// Keyword specificity of the intent probe's mapping matches.
#include "prompt_hook/intent_specificity.h"

#include <algorithm>

namespace orv::intent_signal {

// keyword_specificity consults this list only for keywords of exactly one word, and std::find
// compares whole strings, so "Status" misses it and scores 60 where "status" scores 30.
const std::vector<std::string_view> GENERIC_KEYWORDS = {
    "system", "memory", "check", "status", "health", "performance", "test",  "fix",   "build",
    "run",    "code",   "data",  "file",   "info",   "show",        "get",   "make",  "use",
    "the",    "and",    "for",   "with",   "plan",   "refactor",    "api",   "task",  "issue",
    "bug",    "feature", "review", "update", "change", "work",       "thing", "stuff"};

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The code point at `i` and its length; a byte that starts no valid sequence
// is taken alone (it is never white space).
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) len = 2, cp = b0 & 0x1F;
  else if ((b0 & 0xF0) == 0xE0) len = 3, cp = b0 & 0x0F;
  else if ((b0 & 0xF8) == 0xF0) len = 4, cp = b0 & 0x07;
  else return {0xFFFD, 1};
  // A sequence cut off by the end of the text is taken as one lone byte, which keeps the loop
  // below from reading past the view.
  if (i + len > s.size()) return {0xFFFD, 1};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len};
}

}  // namespace

// Counts the step from white space into a word, so leading, trailing and repeated spaces add
// nothing: " a  b " gives 2, blank text 0.
std::uint64_t unicode_word_count(std::string_view text) {
  std::uint64_t words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto [cp, len] = decode_at(text, i);
    i += len;
    const bool space = is_white_space(cp);
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

std::vector<IntentMatch> keyword_specificity(const std::vector<MappingRow>& rows,
                                             std::uint64_t prompt_words,
                                             std::string_view prompt_text) {
  std::vector<IntentMatch> out;
  out.reserve(rows.size());
  for (const MappingRow& row : rows) {
    const std::uint64_t k = unicode_word_count(row.keyword);
    std::int32_t score = 0;
    // A blank keyword has k = 0, matches no branch and keeps score 0.
    if (k == 1)
      score = std::find(GENERIC_KEYWORDS.begin(), GENERIC_KEYWORDS.end(), row.keyword) !=
                      GENERIC_KEYWORDS.end()
                  ? 30
                  : 60;
    else if (k == 2) score = 75;
    else if (k == 3) score = 90;
    else if (k >= 4) score = 95;
    // The test for zero also guards the division below.
    if (prompt_words <= 10 && prompt_words > 0) {
      const double r = static_cast<double>(k) / static_cast<double>(prompt_words);
      // Both bounds are strict. "deploy site" in a 3-word prompt has r = 0.67 and gets 75 + 20 =
      // 95; one word of two has r = 0.5 and gets nothing.
      if (r > 0.8) score += 40;
      else if (r > 0.5) score += 20;
    }
    // Overrides whatever was computed above, even for an empty keyword against an empty prompt.
    if (row.keyword == prompt_text) score = 100;
    out.push_back(IntentMatch{row.keyword, row.server_name, row.tool_name,
                              std::min<std::int32_t>(score, 100), k, row.priority});
  }
  return out;
}

}  // namespace orv::intent_signal
