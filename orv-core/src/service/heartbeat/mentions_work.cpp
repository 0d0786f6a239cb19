// Subject match and work-verb scan over the lower-cased text.
#include "heartbeat/mentions_work.h"

#include <algorithm>
#include <array>

#include "tokenizer/unicode.h"
#include "util/text.h"

namespace orv::heartbeat {
namespace {

// Keep the 43 equal to the number of verbs. A shorter list would still compile, but the leftover
// entries would be empty views, and those equal the empty result strip_word gives for a word of
// pure punctuation.
constexpr std::array<std::string_view, 43> kWorkVerbs = {
    "add",      "added",    "fix",      "fixed",      "fixes",    "implement", "implemented",
    "complete", "completed", "finish",  "finished",   "ship",     "shipped",   "update",
    "updated",  "updates",  "remove",   "removed",    "cleanup",  "clean",     "refactor",
    "refactored", "replace", "replaced", "migrate",   "migrated", "build",     "built",
    "deploy",   "deployed", "merge",    "merged",     "resolve",  "resolved",  "close",
    "closed",   "done",     "wire",     "wired",      "hook",     "hooked",    "plug",
    "plugged"};

// Ruling out the underscore lets strip_word turn "_fixed_" into "fixed".
bool is_alphanumeric(char32_t c) { return c != '_' && tokenizer::unicode::is_word_char(c); }

// `word` without non-alphanumeric characters at either end.
std::string_view strip_word(std::string_view word) {
  std::size_t first = 0;
  std::size_t last = 0;  // one past the last alphanumeric character
  bool found = false;
  std::size_t i = 0;
  while (i < word.size()) {
    // next() moves i past one code point, so the start has to be saved first. For "(merged)" first
    // becomes 1 and last ends at 7, which gives "merged"; characters inside the word are not
    // touched, so "deploy-bot" stays whole.
    const std::size_t at = i;
    if (is_alphanumeric(tokenizer::unicode::next(word, i))) {
      if (!found) first = at;
      found = true;
      last = i;
    }
  }
  return found ? word.substr(first, last - first) : std::string_view{};
}

}  // namespace

bool mentions_work(const std::vector<std::string>& subjects, std::string_view text) {
  if (subjects.empty()) return false;
  const std::string lower = util::to_lower(text);
  const bool named = std::ranges::any_of(
      subjects, [&](const std::string& subject) { return lower.find(subject) != std::string::npos; });
  if (!named) return false;

  std::size_t i = 0;
  std::size_t word_start = std::string::npos;
  // Closes the word that began at word_start and ends before `end`. With no open word, as after a
  // second space in a row, it answers false; otherwise it resets word_start so that the next
  // non-space character opens a new word.
  auto check = [&](std::size_t end) {
    if (word_start == std::string::npos) return false;
    const std::string_view word =
        strip_word(std::string_view(lower).substr(word_start, end - word_start));
    word_start = std::string::npos;
    return std::ranges::find(kWorkVerbs, word) != kWorkVerbs.end();
  };
  while (i < lower.size()) {
    const std::size_t at = i;
    if (tokenizer::unicode::is_whitespace(tokenizer::unicode::next(lower, i))) {
      if (check(at)) return true;
    } else if (word_start == std::string::npos) {
      word_start = at;
    }
  }
  // The last word has no white space after it to trigger the check: in "api\tdone" the verb is
  // found here.
  return check(lower.size());
}

}  // namespace orv::heartbeat
