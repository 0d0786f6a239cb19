/*
 * Fixed vocabulary for keyword queries. The stop-word test folds ASCII case and compares whole
 * words, while the topic groups are handed out as plain lists that the caller matches itself.
 */
#include "memory/search_words.h"

#include <algorithm>
#include <array>

namespace orv::memory::search {

namespace {

// The size must equal the number of entries: a larger one would pad the array with empty views and
// make the empty word a stop word. Entries must be lower case, since is_stop_word lowers only its
// input.
constexpr std::array<std::string_view, 81> kStopWords = {
    "a",     "an",    "the",   "and",   "or",    "but",   "if",    "so",    "as",    "than",
    "is",    "are",   "was",   "were",  "be",    "been",  "being", "am",    "do",    "does",
    "did",   "doing", "has",   "have",  "had",   "having", "will", "would", "could", "should",
    "may",   "might", "can",   "must",  "shall", "of",    "in",    "on",    "at",    "to",
    "for",   "with",  "by",    "from",  "into",  "onto",  "upon",  "about", "over",  "under",
    "this",  "that",  "these", "those", "it",    "its",   "they",  "them",  "their", "what",
    "when",  "where", "why",   "how",   "who",   "which", "i",     "me",    "my",    "we",
    "us",    "our",   "you",   "your",  "not",   "no",    "yes",   "just",  "only",  "also",
    "very"};

}  // namespace

bool is_stop_word(std::string_view word) {
  std::string lower(word);
  // Bytes outside A to Z pass unchanged, so the result does not depend on the locale.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return std::ranges::find(kStopWords, lower) != kStopWords.end();
}

// Builds a new list at each call. Each topic name is also among its own members.
std::vector<TopicGroup> topic_groups() {
  return {
      {"child",
       {"kid", "kids", "child", "children", "son", "sons", "daughter", "daughters", "boy", "boys",
        "girl", "girls", "family", "families", "kiddos"}},
      {"pet", {"dog", "dogs", "puppy", "puppies", "pet", "pets", "cat", "cats"}},
      {"spouse", {"wife", "husband", "spouse", "partner"}},
  };
}

}  // namespace orv::memory::search
