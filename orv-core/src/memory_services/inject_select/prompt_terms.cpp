// The two splits of a prompt: at question marks and line ends, then at
// conjunctions and commas with a test for question-like pieces.
#include "inject_select/prompt_terms.h"

#include <algorithm>
#include <array>

#include "tokenizer/unicode.h"
#include "util/text.h"

namespace orv::inject_select {
namespace {

// Breaks a prompt that asks several things into separate clauses, at most six. prompt_terms
// repairs the UTF-8, tries split_at_marks, then split_at_conjunctions, and takes the first split
// that yields two clauses or more; failing both, the whole trimmed prompt is the one result. Both
// splits clean, measure and close their pieces with the same helpers, but only the second demands
// that a piece look like a question, since commas and "and" also join plain lists.
constexpr std::size_t kMaxTerms = 6;
// Counted after normalize_clause, so a leading "and" does not help a piece reach three words.
constexpr std::size_t kMinWords = 3;

// Entries must be lower case and free of characters that is_kept_char rejects, or the cleaned
// first word cannot equal them.
constexpr std::array<std::string_view, 13> kQuestionWords = {
    "who",  "why",   "how",   "what",  "when",   "hows",   "where",
    "which", "whose", "who's", "whats", "what's", "where's"};

constexpr std::array<std::string_view, 13> kQuestionPhrases = {
    "am i",   "do i",     "did i",  "is my",     "are my",    "was my",   "can i",
    "have i", "should i", "will i", "what's my", "who's my", "where's my"};

// Bullets and dashes count as edges so that list lines lose their marks: "- who is it" becomes
// "who is it".
bool is_edge_char(char32_t c) {
  return c == '-' || c == U'\u2022' || tokenizer::unicode::is_whitespace(c);
}

// `text` without white space, "-" and "•" at either end.
std::string_view strip_edges(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    // Decoding moves the index it is given, so a copy is used and `begin` advances only once the
    // character has proved to be an edge.
    std::size_t next = begin;
    if (!is_edge_char(tokenizer::unicode::next(text, next))) break;
    begin = next;
  }
  // Starting at `begin` makes a text of nothing but edge characters come out empty.
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < text.size()) {
    // The walk goes forward and remembers the end of the last kept character, so inner dashes
    // survive: "- a - b -" gives "a - b".
    if (!is_edge_char(tokenizer::unicode::next(text, i))) end = i;
  }
  return text.substr(begin, end - begin);
}

bool is_kept_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'';
}

bool is_question(const std::string& piece) {
  const std::string lower = util::ascii_lower(piece);
  std::string_view first(lower);
  std::size_t i = 0;
  while (i < first.size()) {
    // `at` keeps the start of the white space, because decoding has already moved `i` past it.
    std::size_t at = i;
    if (tokenizer::unicode::is_whitespace(tokenizer::unicode::next(first, i))) {
      first = first.substr(0, at);
      break;
    }
  }
  while (!first.empty() && !is_kept_char(first.front())) first.remove_prefix(1);
  while (!first.empty() && !is_kept_char(first.back())) first.remove_suffix(1);
  // Surrounding marks are gone by now, so "(what" is compared as "what".
  if (std::ranges::find(kQuestionWords, first) != kQuestionWords.end()) return true;
  // Phrases may stand anywhere in the piece, so "tell me what's my plan" passes although "tell" is
  // no question word.
  return std::ranges::any_of(kQuestionPhrases, [&](std::string_view phrase) {
    return lower.find(phrase) != std::string::npos;
  });
}

std::vector<std::string> split_at_marks(std::string_view prompt) {
  std::vector<std::string> terms;
  std::size_t start = 0;
  while (terms.size() < kMaxTerms) {
    const std::size_t cut = prompt.find_first_of("?\n", start);
    // Without a further mark `cut` is npos, and the oversized length makes substr take everything
    // up to the end. After a mark in last place `start` equals the size, which substr allows and
    // answers with an empty piece.
    const std::string piece = normalize_clause(prompt.substr(start, cut - start));
    // The cut drops the "?" itself, so it is put back here. Lines that ended without one get it
    // too.
    if (word_count(piece) >= kMinWords) terms.push_back(ensure_question_mark(piece));
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return terms;
}

std::vector<std::string> split_at_conjunctions(std::string_view prompt) {
  // Separators are found in the lowered copy but text is taken from `prompt` at the same index, so
  // both must keep the same byte length.
  const std::string lower = util::ascii_lower(prompt);
  // One empty piece to begin with, so that back() is valid from the first character on.
  std::vector<std::string> pieces(1);
  std::size_t i = 0;
  while (i < prompt.size()) {
    const std::string_view here = std::string_view(lower).substr(i);
    std::size_t skip = 0;
    if (here.starts_with(" and ")) {
      skip = 5;
    } else if (here.starts_with(" & ")) {
      skip = 3;
    } else if (here.front() == ',') {
      // For ", and " the comma cuts first and " and " cuts again right after it. The empty piece
      // between them fails the word count.
      skip = 1;
    }
    if (skip > 0) {
      pieces.emplace_back();
      i += skip;
    } else {
      pieces.back() += prompt[i];
      ++i;
    }
  }
  std::vector<std::string> terms;
  for (const std::string& raw : pieces) {
    // The limit applies to kept clauses, not to raw pieces.
    if (terms.size() >= kMaxTerms) break;
    const std::string piece = normalize_clause(raw);
    // "who likes red, green and blue" keeps only "who likes red", and a single clause makes
    // prompt_terms fall back to the whole prompt.
    if (word_count(piece) < kMinWords || !is_question(piece)) continue;
    terms.push_back(ensure_question_mark(piece));
  }
  return terms;
}

}  // namespace

std::size_t word_count(std::string_view text) {
  std::size_t count = 0;
  bool in_word = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const bool space = tokenizer::unicode::is_whitespace(tokenizer::unicode::next(text, i));
    // A word is counted where white space gives way to anything else, so a lone dash is a word
    // too: "a - b" counts three.
    if (!space && !in_word) ++count;
    in_word = !space;
  }
  return count;
}

std::string normalize_clause(std::string_view clause) {
  // `text` below is a view into this copy, so the copy has to live until the result is built.
  const std::string valid = util::to_valid_utf8(clause);
  std::string_view text = strip_edges(util::trim(valid));
  // Four bytes are enough for the longer prefix, "and ". Only one leading conjunction is removed.
  const std::string lower = util::ascii_lower(text.substr(0, 4));
  if (lower.starts_with("and ")) {
    text = util::trim(text.substr(4));
  } else if (lower.starts_with("& ")) {
    text = util::trim(text.substr(2));
  }
  return std::string(text);
}

std::string ensure_question_mark(std::string_view clause) {
  // A clause already closed by "." or "!" stays as it is, while an empty one becomes "?".
  if (!clause.empty() && (clause.back() == '?' || clause.back() == '.' || clause.back() == '!')) {
    return std::string(clause);
  }
  std::string out(clause);
  out += '?';
  return out;
}

std::vector<std::string> prompt_terms(std::string_view text) {
  // The walks below decode UTF-8 and must not run past a cut sequence.
  const std::string valid = util::to_valid_utf8(text);
  const std::string_view prompt = valid;
  // A single clause is not enough, because returning it would lose the rest: in "Hi there\nwho is
  // my vet" the greeting is too short to keep.
  if (auto terms = split_at_marks(prompt); terms.size() >= 2) return terms;
  if (auto terms = split_at_conjunctions(prompt); terms.size() >= 2) return terms;
  // The fallback gets no question mark added and may be an empty string, so callers receive at
  // least one element.
  return {std::string(util::trim(prompt))};
}

}  // namespace orv::inject_select
