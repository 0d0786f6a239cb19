// Ask similarity; see similarity.h.
#include "skill_proposer/similarity.h"

#include <algorithm>
#include <array>

#include "memory/embeddings.h"
#include "memory/vector_legs.h"
#include "util/env.h"

namespace orv::skill_proposer {

namespace {

// Entries must be lower case, because add_word compares after lowering. One-letter words need no
// entry, as the length test drops them first.
constexpr std::array<std::string_view, 22> kStopWords = {
    "an",  "my",  "me",  "is",  "on",   "of",   "to",    "in",    "it",    "do",    "the",
    "are", "for", "and", "any", "you",  "can",  "what",  "whats", "today", "there", "please"};

// Only ASCII counts, whatever the locale. Each byte of a UTF-8 accented letter is a separator, so
// "cafés" leaves "caf" and a lone "s" that is too short to keep.
bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void add_word(std::string_view run, std::set<std::string>& words) {
  if (run.size() <= 1) return;
  std::string word(run);
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Stop words are tested before the trailing "s" goes: "its" is not in the list, so it passes and
  // is stored as "it".
  if (std::ranges::find(kStopWords, word) != kStopWords.end()) return;
  // Every trailing "s" goes, so "reports" meets "report"; "ss" leaves "".
  while (!word.empty() && word.back() == 's') word.pop_back();
  words.insert(std::move(word));
}

}  // namespace

std::set<std::string> word_set(std::string_view text) {
  std::set<std::string> words;
  std::size_t start = 0;
  // The loop goes one step past the end so that a word touching the end is added too; the size
  // test must come first to keep text[i] in range. Neighbouring separators give empty runs, which
  // add_word drops.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && is_word_byte(text[i])) continue;
    add_word(text.substr(start, i - start), words);
    start = i + 1;
  }
  return words;
}

double lexical_similarity(std::string_view a, std::string_view b) {
  const auto left = word_set(a);
  const auto right = word_set(b);
  // Also keeps the division below from having a zero divisor.
  if (left.empty() || right.empty()) return 0;
  std::size_t shared = 0;
  for (const auto& word : left) shared += right.contains(word) ? 1 : 0;
  // "check the weather in Paris" gives {check, weather, pari} and "check weather for London" gives
  // {check, weather, london}: 2 shared over 3 is 0.67, just above kSameAsk.
  return static_cast<double>(shared) / static_cast<double>(std::min(left.size(), right.size()));
}

double similarity(std::string_view a, std::string_view b) {
  if (env::get("ORV_SKILL_SIM_LEXICAL").value_or("") == "1") return lexical_similarity(a, b);
  auto left = memory::embeddings::embed_single(a);
  if (!left) return lexical_similarity(a, b);
  auto right = memory::embeddings::embed_single(b);
  if (!right) return lexical_similarity(a, b);
  return memory::search::cosine_similarity(*left, *right);
}

}  // namespace orv::skill_proposer
