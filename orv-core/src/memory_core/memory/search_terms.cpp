// The stop-word table and the two steps from query words to MATCH terms.
#include "memory/search_terms.h"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace orv::memory::search {
namespace {

// Entries must be lower case, since is_stop_word lowers its input before comparing. The longest,
// such as "should", have six letters; a longer entry would never match unless the length check
// there is raised too.
constexpr std::array<std::string_view, 81> kStopWords = {
    "a",     "an",    "the",   "and",   "or",    "but",    "if",    "so",    "as",    "than",
    "is",    "are",   "was",   "were",  "be",    "been",   "being", "am",    "do",    "does",
    "did",   "doing", "has",   "have",  "had",   "having", "will",  "would", "could", "should",
    "may",   "might", "can",   "must",  "shall", "of",     "in",    "on",    "at",    "to",
    "for",   "with",  "by",    "from",  "into",  "onto",   "upon",  "about", "over",  "under",
    "this",  "that",  "these", "those", "it",    "its",    "they",  "them",  "their", "what",
    "when",  "where", "why",   "how",   "who",   "which",  "i",     "me",    "my",    "we",
    "us",    "our",   "you",   "your",  "not",   "no",     "yes",   "just",  "only",  "also",
    "very"};

// Bytes outside A to Z pass unchanged, so a UTF-8 letter such as "É" keeps its bytes and the
// locale plays no part.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool is_stop_word(std::string_view word) {
  // The longest stop word has six letters; anything longer cannot match.
  if (word.empty() || word.size() > 6) return false;
  const std::string lower = ascii_lower(word);
  return std::ranges::find(kStopWords, std::string_view(lower)) != kStopWords.end();
}

std::string quote_fts_term(std::string_view term) {
  const bool operator_word = term == "OR" || term == "AND" || term == "NOT" || term == "NEAR";
  // A dash counts anywhere in the term: "e-mail" comes back with its quotes, two bytes longer.
  if (operator_word || term.find('-') != std::string_view::npos) {
    std::string quoted;
    quoted.reserve(term.size() + 2);
    quoted += '"';
    quoted += term;
    quoted += '"';
    return quoted;
  }
  return std::string(term);
}

std::vector<std::string> select_terms(const std::vector<std::string>& words, std::size_t limit) {
  std::vector<std::string> chosen;
  std::unordered_set<std::string> seen;
  for (const std::string& word : words) {
    // Counts chosen terms, not words looked at: "alpha", "ALPHA", "beta" with a limit of 2 still
    // gives "alpha" and "beta". Tested first, so a limit of 0 returns nothing.
    if (chosen.size() >= limit) break;
    if (is_stop_word(word)) continue;
    // The set holds lowered forms while chosen keeps the word as written; insert reports false
    // once the lowered form is there.
    if (!seen.insert(ascii_lower(word)).second) continue;
    chosen.push_back(word);
  }
  return chosen;
}

std::vector<std::string> prepare_terms(const std::vector<std::string>& terms, std::size_t limit) {
  std::vector<std::string> prepared;
  // Keeps the loop inside terms when the limit is larger than the list.
  const std::size_t count = std::min(limit, terms.size());
  prepared.reserve(count);
  for (std::size_t i = 0; i < count; ++i) prepared.push_back(quote_fts_term(terms[i]));
  return prepared;
}

}  // namespace orv::memory::search
