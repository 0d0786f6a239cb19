// Fact text matching; see fact_match.h.
#include "mem_health/fact_match.h"

#include <utf8proc.h>

#include <algorithm>
#include <vector>

#include "tokenizer/unicode.h"
#include "util/text.h"

namespace orv::mem_health {
namespace {

namespace uc = tokenizer::unicode;

// Decides whether two fact texts say the same thing by comparing sets of lower-cased tokens.
// word_set supplies the ordinary words, while salient_tokens blanks stamp prefixes and then
// gathers numbers and capitalised names. near_duplicate weighs both sets and gives the same answer
// whichever text comes first; same_fact adds a direction, requiring that the first text hold
// nothing the second lacks. Both set builders make the text valid UTF-8 before runs_of walks it.
bool is_upper(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  const auto cp = static_cast<utf8proc_int32_t>(c);
  return utf8proc_category(cp) == UTF8PROC_CATEGORY_LU || utf8proc_isupper(cp);
}

// The view points into the text given to runs_of, so that text must outlive the run.
struct Run {
  std::string_view text;
  char32_t first = 0;
};

// The maximal runs of letters and digits of valid UTF-8 text.
std::vector<Run> runs_of(std::string_view text) {
  std::vector<Run> runs;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  char32_t first = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    const char32_t c = uc::next(text, i);
    if (uc::is_alphanumeric(c)) {
      if (start == std::string_view::npos) {
        start = at;
        first = c;
      }
    } else if (start != std::string_view::npos) {
      runs.push_back({text.substr(start, at - start), first});
      start = std::string_view::npos;
    }
  }
  if (start != std::string_view::npos) runs.push_back({text.substr(start), first});
  return runs;
}

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

constexpr std::string_view kStampKeys[] = {"scope", "project", "page", "ref", "at", "principal"};

// At `i`: one of the stamp keys, ":" and at least one non-space byte; the
// end of that token, or npos.
std::size_t stamp_token_end(std::string_view s, std::size_t i) {
  for (const std::string_view key : kStampKeys) {
    if (s.substr(i).starts_with(key) && i + key.size() < s.size() && s[i + key.size()] == ':') {
      std::size_t j = i + key.size() + 1;
      const std::size_t body = j;
      while (j < s.size() && !is_space_byte(s[j])) ++j;
      // A key with nothing after the colon, as in "page: 3", is not a token.
      return j > body ? j : std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

// The end of a stamp prefix starting at `i` (one or more "key:value"
// tokens separated by white space, then white space and "|"), or npos.
// Tokens hold no white space, so the longest run of tokens followed by
// " |" is the only way to match: no backtracking is needed.
std::size_t stamp_end(std::string_view s, std::size_t i) {
  // In "scope:a page:3 | Text" the tokens end at 7 and 14, the bar is at 15 and the result is 16,
  // just past it.
  std::size_t end = stamp_token_end(s, i);
  if (end == std::string_view::npos) return end;
  for (;;) {
    std::size_t j = end;
    while (j < s.size() && is_space_byte(s[j])) ++j;
    // White space must come before the bar: in "page:3| x" the bar counts as part of the value,
    // and no match follows.
    if (j == end || j >= s.size()) return std::string_view::npos;
    if (s[j] == '|') return j + 1;
    const std::size_t next = stamp_token_end(s, j);
    if (next == std::string_view::npos) return next;
    end = next;
  }
}

// `text` with every stamp prefix replaced by one space. A prefix starts at
// a word boundary.
std::string blank_stamps(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // The boundary test keeps "homepage:3 | x" from matching at its inner "page".
    if (is_word_byte(text[i]) && (i == 0 || !is_word_byte(text[i - 1]))) {
      const std::size_t end = stamp_end(text, i);
      if (end != std::string_view::npos) {
        out += ' ';
        i = end;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// The pieces of `text` between runs of Unicode white space.
std::vector<std::string_view> pieces_of(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    const std::size_t at = i;
    const char32_t c = uc::next(text, i);
    if (uc::is_whitespace(c)) {
      if (start != std::string_view::npos) pieces.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

bool ends_sentence(char c) { return c == ':' || c == '?' || c == '!' || c == '.' || c == '|'; }

bool is_subset(const TokenSet& a, const TokenSet& b) {
  return std::all_of(a.begin(), a.end(), [&](const std::string& t) { return b.contains(t); });
}

}  // namespace

TokenSet word_set(std::string_view text) {
  const std::string lower = util::to_lower(text);  // valid UTF-8 after this
  TokenSet words;
  for (const Run& run : runs_of(lower)) {
    // The limit counts bytes, not characters: "cat" is dropped at 3, while "été" passes at 5.
    if (run.text.size() >= 4) words.emplace(run.text);
  }
  return words;
}

TokenSet salient_tokens(std::string_view text) {
  const std::string blanked = blank_stamps(util::to_valid_utf8(text));
  TokenSet tokens;
  bool sentence_start = true;
  for (const std::string_view piece : pieces_of(blanked)) {
    // A bracketed piece is skipped without touching sentence_start, so the word after it is judged
    // as if the piece were absent.
    if (piece.size() >= 2 && piece.front() == '[' && piece.back() == ']') continue;
    const std::vector<Run> runs = runs_of(piece);
    if (runs.empty()) {
      // A lone "|" opens a new sentence, but a lone "-" leaves the state as it was.
      if (piece.find_first_of(":?!.|") != std::string_view::npos) sentence_start = true;
      continue;
    }
    for (std::size_t n = 0; n < runs.size(); ++n) {
      const Run& run = runs[n];
      const bool digit = std::any_of(run.text.begin(), run.text.end(),
                                     [](char c) { return c >= '0' && c <= '9'; });
      // A capital at the start of a sentence proves nothing, so "Met Anna in Room 12" yields anna,
      // room and 12 but not met. Digits count anywhere.
      if (digit || (is_upper(run.first) && !(n == 0 && sentence_start))) {
        tokens.insert(util::to_lower(run.text));
      }
    }
    sentence_start = ends_sentence(piece.back());
  }
  return tokens;
}

bool near_duplicate(std::string_view a, std::string_view b, double threshold) {
  const TokenSet wa = word_set(a);
  const TokenSet wb = word_set(b);
  // Texts without any word of 4 bytes never match, even when identical.
  if (wa.empty() || wb.empty()) return false;
  const TokenSet sa = salient_tokens(a);
  const TokenSet sb = salient_tokens(b);
  // One side may carry extra names or numbers, but "room 12" and "room 14" each hold one the other
  // lacks, which rules them out.
  if (!is_subset(sa, sb) && !is_subset(sb, sa)) return false;
  const TokenSet& small = wa.size() <= wb.size() ? wa : wb;
  const TokenSet& large = wa.size() <= wb.size() ? wb : wa;
  const auto shared = static_cast<double>(std::count_if(
      small.begin(), small.end(), [&](const std::string& w) { return large.contains(w); }));
  // The size of the union, above zero because both sets are non-empty.
  const double all = static_cast<double>(wa.size() + wb.size()) - shared;
  if (shared / all >= threshold) return true;
  const auto m = static_cast<double>(small.size());
  // A short text inside a longer one gets a second chance whatever the threshold: with 5 and 10
  // words and 3 shared, the first ratio is 3/12, but 3/5 passes here.
  return small.size() >= 3 && shared / m >= 0.55;
}

bool same_fact(std::string_view a, std::string_view b, double threshold) {
  // This also rejects an empty word set, which would otherwise count as a subset of anything
  // below.
  if (!near_duplicate(a, b, threshold)) return false;
  if (!is_subset(salient_tokens(a), salient_tokens(b))) return false;
  return is_subset(word_set(a), word_set(b));
}

}  // namespace orv::mem_health
