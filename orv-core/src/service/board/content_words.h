// The search keywords of a board question: its lower-cased words less the
// stop words. Pure; thread-safe.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace orv::board {

// The 73 words a question's keywords leave out, in table order.
inline constexpr std::array<std::string_view, 73> kStopWords = {
    "a",     "an",    "the",   "is",       "are",       "was",    "were",  "be",    "been", "being",
    "and",   "or",    "but",   "if",       "then",      "else",   "when",  "where", "why",  "how",
    "what",  "who",   "whom",  "which",    "this",      "that",   "these", "those", "i",    "me",
    "my",    "you",   "your",  "yours",    "we",        "us",     "our",   "they",  "do",   "does",
    "did",   "doing", "have",  "has",      "had",       "having", "of",    "in",    "on",   "at",
    "by",    "for",   "with",  "from",     "to",        "as",     "about", "into",  "onto", "upon",
    "over",  "under", "again", "anything", "something", "any",    "some",  "all",   "no",   "yes",
    "tasks", "task",  "board"};

// The pieces of `text` between runs of Unicode white space, each in lower
// case, less those that are exactly a stop word (so "task," is kept).
std::vector<std::string> content_words(std::string_view text);

}  // namespace orv::board
