// Tokenising by Unicode letters and digits, and the two set ratios.
#include "memory/text_similarity.h"

#include <algorithm>
#include <functional>

#include "tokenizer/unicode.h"
#include "util/text.h"

namespace orv::memory::text_similarity {
namespace {

constexpr std::size_t kMinTokenBytes = 3;
constexpr double kNearDuplicateRatio = 0.6;

// Unicode's Alphabetic or Numeric property; "_", "-" and the rest separate.
bool is_alphanumeric(char32_t c) { return tokenizer::unicode::is_alphanumeric(c); }

// Calls `emit` with each token of `lower`, which must be valid UTF-8.
void for_each_token(std::string_view lower, const std::function<void(std::string_view)>& emit) {
  std::size_t i = 0;
  // npos means no token is open, so closing on each character of a separator run emits nothing.
  std::size_t start = std::string_view::npos;
  // Ends the open token just before byte `end` and emits it if it is long enough. It resets
  // `start` either way, so a token that is too short is dropped and does not join the next one.
  auto close = [&](std::size_t end) {
    if (start != std::string_view::npos && end - start >= kMinTokenBytes) {
      emit(lower.substr(start, end - start));
    }
    start = std::string_view::npos;
  };
  while (i < lower.size()) {
    // next() moves `i` past the character, so its first byte is noted beforehand. That offset
    // serves both as a token's start and as the exclusive end of the token before a separator.
    const std::size_t at = i;
    const char32_t c = tokenizer::unicode::next(lower, i);
    if (is_alphanumeric(c)) {
      if (start == std::string_view::npos) start = at;
    } else {
      close(at);
    }
  }
  // A token that runs to the end of the text has no separator to close it. Without this call "the
  // cat" would yield only "the".
  close(lower.size());
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  // The size test comes first because std::equal takes no end for `b` and would read past a
  // shorter one.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

}  // namespace

TokenSet token_set(std::string_view text) {
  TokenSet tokens;
  const std::string lower = util::to_lower(text);
  for_each_token(lower, [&](std::string_view token) { tokens.emplace(token); });
  return tokens;
}

std::size_t distinct_word_count(std::string_view text) {
  const std::string lower = util::to_lower(text);
  // The views point into `lower`, which saves a string per token but requires `lower` to stay
  // alive and unchanged while the set is in use.
  std::unordered_set<std::string_view> tokens;
  for_each_token(lower, [&](std::string_view token) { tokens.insert(token); });
  return tokens.size();
}

bool is_structural(std::string_view text) {
  // Trailing white space cannot change any of the tests, so a full trim does.
  const std::string_view rest = util::trim(text);
  auto has = [&](std::string_view needle) { return rest.find(needle) != std::string_view::npos; };
  return rest.starts_with("---") || rest.starts_with("#") || (has("](") && has(".md")) ||
         (has("name:") && has("description:"));
}

bool is_weaker(std::string_view a, std::string_view b) {
  const bool a_structural = is_structural(a);
  const bool b_structural = is_structural(b);
  // When just one text is structural, that one is the weaker, however many words it has.
  if (a_structural != b_structural) return a_structural;
  return distinct_word_count(a) < distinct_word_count(b);
}

bool near_duplicate(std::string_view a, std::string_view b) {
  const TokenSet set_a = token_set(a);
  const TokenSet set_b = token_set(b);
  // Two empty sets would make the Jaccard ratio below 0/0, so texts without tokens are settled
  // here.
  if (set_a.empty() || set_b.empty()) return equal_ignoring_ascii_case(a, b);
  const TokenSet& small = set_a.size() <= set_b.size() ? set_a : set_b;
  const TokenSet& large = set_a.size() <= set_b.size() ? set_b : set_a;
  const std::size_t shared = static_cast<std::size_t>(
      std::ranges::count_if(small, [&](const std::string& t) { return large.contains(t); }));
  // Overlap would be too generous for tiny sets: the single token "vault" found in a ten-token
  // text would score 1/1, while Jaccard gives 1/(1 + 10 - 1) = 0.1.
  const double ratio =
      small.size() > 2 ? static_cast<double>(shared) / static_cast<double>(small.size())
                       : static_cast<double>(shared) /
                             static_cast<double>(set_a.size() + set_b.size() - shared);
  return ratio >= kNearDuplicateRatio;
}

}  // namespace orv::memory::text_similarity
