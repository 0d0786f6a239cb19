// Sub-question split first; a conjunction split of the whole prompt second.
#include "prompt_hook/prompt_queries.h"

#include <algorithm>
#include <array>

#include "inject_select/prompt_terms.h"
#include "tokenizer/unicode.h"
#include "util/text.h"

namespace orv::prompt_hook {
namespace {

// Turns one prompt into a short list of search queries. split_prompt_queries trims the text, takes
// sub-questions from prompt_terms and returns them if at least two distinct ones remain. Otherwise
// it tries the separators in order, cuts at the first place of each and lets the word counts
// decide whether the cut is usable; second_query then completes the right half. Case is folded
// only for comparing, so the text taken from the prompt keeps its own case.
constexpr std::size_t kMaxQueries = 3;
constexpr std::size_t kMaxWords = 14;

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = fold(c);
  return out;
}

// The size check comes first because std::equal takes no end for `b` and would read past a shorter
// one.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold(x) == fold(y); });
}

bool contains_ignoring_case(const std::vector<std::string>& list, std::string_view text) {
  return std::ranges::any_of(list, [&](const std::string& e) { return same_ignoring_case(e, text); });
}

std::string newlines_to_spaces(std::string_view text) {
  std::string out(text);
  std::ranges::replace(out, '\n', ' ');
  std::ranges::replace(out, '\r', ' ');
  return out;
}

// `text` without its leading "my " (as often as it repeats), then without
// its leading "My ".
std::string_view drop_leading_my(std::string_view text) {
  while (text.starts_with("my ")) text.remove_prefix(3);
  while (text.starts_with("My ")) text.remove_prefix(3);
  return text;
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::ranges::any_of(prefixes, [&](std::string_view p) { return text.starts_with(p); });
}

// The right half as a query of its own, borrowing the question's opening
// from the left half where the right half is only a noun phrase.
std::string second_query(std::string_view left, std::string_view right) {
  // The lowered copies serve only the prefix tests, whose prefixes are in lower case.
  const std::string left_lower = ascii_lower(left);
  const std::string right_lower = ascii_lower(right);
  if (starts_with_any(right_lower, {"what ", "who's ", "who is ", "where's ", "where is "})) {
    return std::string(right);
  }
  // Has to come before the plain "what is " test, which would match these openings too and lose
  // the "my".
  if (starts_with_any(left_lower, {"what is my ", "what's my "})) {
    // Dropping the right half's own "my" avoids doubling it: "my my email" gives "what is my
    // email".
    return "what is my " + std::string(drop_leading_my(right));
  }
  if (starts_with_any(left_lower, {"what is ", "what's "})) return "what is " + std::string(right);
  if (starts_with_any(left_lower, {"who is my ", "who's my "})) {
    return "who is my " + std::string(drop_leading_my(right));
  }
  return std::string(right);
}

}  // namespace

std::vector<std::string> split_prompt_queries(std::string_view text) {
  // `prompt`, `left` and `right` are views into this string, so it must outlive them.
  const std::string valid = util::to_valid_utf8(text);
  const std::string_view prompt = util::trim(valid);
  if (prompt.empty()) return {};

  // Only this call sees line breaks as spaces. The separators below are matched against the
  // unchanged prompt, so "name\r\nand email" holds no " and ".
  const std::vector<std::string> questions = inject_select::prompt_terms(newlines_to_spaces(prompt));
  if (questions.size() >= 2) {
    std::vector<std::string> kept;
    for (const std::string& q : questions) {
      if (!contains_ignoring_case(kept, q)) kept.push_back(q);
    }
    // Two questions that differ only in case leave one entry here, and control goes on to the
    // conjunction split.
    if (kept.size() > 1) return kept;
  }

  std::vector<std::string> result{std::string(prompt)};
  for (std::string_view separator : {" and ", " & ", " or ", ", and "}) {
    // Only the first place of a separator is tried, and the match is case-sensitive: " AND " does
    // not split.
    const std::size_t at = prompt.find(separator);
    if (at == std::string_view::npos) continue;
    const std::string_view left = util::trim(prompt.substr(0, at));
    const std::string_view right = util::trim(prompt.substr(at + separator.size()));
    const std::size_t left_words = inject_select::word_count(left);
    const std::size_t right_words = inject_select::word_count(right);
    // "cats and dogs or birds" fails at " and " with one word on the left, then splits at " or "
    // into "cats and dogs" and "birds".
    if (left_words < 2 || left_words > kMaxWords || right_words < 1 || right_words > kMaxWords) {
      continue;
    }
    result.emplace_back(left);
    std::string second = second_query(left, right);
    // For "my dog and my dog" the second query equals the left half already in the list and is
    // left out.
    if (!contains_ignoring_case(result, second)) result.push_back(std::move(second));
    if (result.size() > kMaxQueries) result.resize(kMaxQueries);
    return result;
  }
  return result;
}

}  // namespace orv::prompt_hook
