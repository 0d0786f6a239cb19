// Bullet text, similarity and admission of a MEMORY.md rendering.
#include "memory_render/render_text.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "channel/utf8.h"
#include "memory/bullet_tags.h"
#include "memory_flush/list_marker.h"
#include "tokenizer/unicode.h"
#include "util/text.h"

namespace orv::memory::render {
namespace {

// A tag therefore holds at most 23 characters: "[" at byte 0, the tag in bytes 1 to 23, "]" at
// byte 24.
constexpr std::size_t kTagCloseLimit = 24;  // last byte index a leading "]" may stand at

bool is_tag_char(char c) { return (c >= 'A' && c <= 'Z') || c == '-' || c == '_'; }

// `line` without a leading "[TAG]" of capitals, "-" and "_" (an empty pair
// too) closed within the first 25 bytes.
std::string_view without_leading_tag(std::string_view line) {
  if (!line.starts_with('[')) return line;
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos || close > kTagCloseLimit) return line;
  const std::string_view inside = line.substr(1, close - 1);
  // An empty pair passes, because all_of holds over nothing: "[] empty tag" becomes "empty tag".
  // One digit or lower-case letter keeps the whole bracket, so "[DEC1SION]" stays as text.
  if (!std::all_of(inside.begin(), inside.end(), is_tag_char)) return line;
  return util::trim(line.substr(close + 1));
}

// Byte offset of the first Unicode white-space character, or npos.
std::size_t first_white_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // next() moves `i` past the character it reads, so the start is saved first; callers cut at
    // the white space, not after it.
    const std::size_t at = i;
    if (tokenizer::unicode::is_whitespace(tokenizer::unicode::next(text, i))) return at;
  }
  return std::string_view::npos;
}

// One kept line of flatten_snippet, or empty.
std::string clean_line(std::string_view raw) {
  const std::string_view trimmed = util::trim(raw);
  // Headings are tested before the list marker goes, so any line opening with "#" is dropped here,
  // even "#tag-less" with no blank after it.
  if (trimmed.empty() || trimmed.starts_with('#')) return {};
  std::string line(memory_flush::strip_list_marker(trimmed));
  // Replace changes the first match alone, so a second stamp in the line stays as text. The blank
  // put in its place keeps the words on either side apart; flatten_snippet later collapses any
  // surplus.
  re2::RE2::Replace(&line, memory::stamp_regex(), " ");
  std::string bare;
  // Trimmed again because a stamp at the front has just left a blank there, which would hide a
  // following "[TAG]" or "project:" from the tests below.
  const std::string_view t = util::trim(line);
  bare.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    // Only pairs are removed and a lone "*" is kept: "a***b" loses the first two and becomes
    // "a*b". This runs before the tag test so that "**[PREF]** tea" is seen as "[PREF] tea".
    if (t[i] == '*' && i + 1 < t.size() && t[i + 1] == '*') {
      ++i;
      continue;
    }
    bare.push_back(t[i]);
  }
  std::string_view s = without_leading_tag(bare);
  if (s.size() >= 8 && s.starts_with("project:")) {
    // A "project:" word with nothing after it is the line's whole content and is kept;
    // "project:orv uses CMake" gives "uses CMake".
    if (const std::size_t ws = first_white_space(s); ws != std::string_view::npos) {
      s = util::trim(s.substr(ws));
    }
  }
  return std::string(s);
}

// The first `n` characters of `text`.
std::string_view first_chars(std::string_view text, std::size_t n) {
  return channel::first_scalars_view(text, n);
}

// `piece` must not be empty: the back edge starts from size() - 1. From there it steps over UTF-8
// continuation bytes (10xxxxxx) to the lead byte, so that a whole character is decoded.
bool alphanumeric_at_edge(std::string_view piece, bool front) {
  if (front) {
    std::size_t i = 0;
    return tokenizer::unicode::is_alphanumeric(tokenizer::unicode::next(piece, i));
  }
  std::size_t start = piece.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(piece[start]) & 0xC0) == 0x80) --start;
  std::size_t i = start;
  return tokenizer::unicode::is_alphanumeric(tokenizer::unicode::next(piece, i));
}

// Every entry has four bytes or more, since significant_words drops shorter pieces before it looks
// here. The match is exact, so "With" at the start of a sentence is not a stop word.
constexpr std::array<std::string_view, 43> kStopWords = {
    "with", "from",  "this",   "that",   "have",  "been",  "will",  "when",  "then",
    "into", "over",  "under",  "after",  "before", "about", "should", "could", "would",
    "their", "there", "where", "which",  "also",  "some",  "more",  "task",  "done",
    "open", "work",  "make",   "like",   "just",  "need",  "take",  "each",  "than",
    "only", "both",  "even",   "such",   "most",  "what",  "your"};

}  // namespace

// Before "::" the compiler looks only for namespaces and types, so this name does not clash with
// the text_similarity function of the header.
WordSet word_set(std::string_view text) { return text_similarity::token_set(text); }

namespace {

double set_similarity(const WordSet& set_a, const WordSet& set_b) {
  // Without this test two empty sets would divide 0 by 0. It also means that lines without any
  // countable word never resemble each other.
  if (set_a.empty() || set_b.empty()) return 0.0;
  const WordSet& small = set_a.size() <= set_b.size() ? set_a : set_b;
  const WordSet& large = set_a.size() <= set_b.size() ? set_b : set_a;
  std::size_t shared = 0;
  for (const std::string& w : small) shared += large.contains(w) ? 1 : 0;
  // The union is the large set plus what only the small one has. With 3 and 4 words and 2 shared:
  // 2 / (4 + (3 - 2)) = 0.4.
  return static_cast<double>(shared) / static_cast<double>(large.size() + (small.size() - shared));
}

}  // namespace

double bullet_similarity(std::string_view a, std::string_view b) { return set_similarity(word_set(a), word_set(b)); }

std::string flatten_snippet(std::string_view text, std::size_t max_chars) {
  std::string joined;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::string line = clean_line(util::next_line(rest));
    // Skipping before the separator is added keeps dropped lines from leaving blanks behind.
    if (line.empty()) continue;
    if (!joined.empty()) joined.push_back(' ');
    joined += line;
  }
  std::string out;
  for (const std::string_view word : util::white_space_words(joined)) {
    if (!out.empty()) out.push_back(' ');
    out += word;
  }
  // A "#" can still lead here, for instance when it stood behind a list marker and so passed the
  // heading test of clean_line. Text of nothing but "#" and blanks is erased whole.
  const std::size_t lead = out.find_first_not_of("# ");
  out.erase(0, lead == std::string::npos ? out.size() : lead);
  // The limit counts characters, not bytes, so three two-byte letters fit a limit of 3.
  if (max_chars == kNoLimit || util::utf8_length(out) <= max_chars) return out;
  // `out` opens with no white space, so trimming the cut trims its end only.
  std::string cut(util::trim(max_chars == 0 ? std::string_view{} : first_chars(out, max_chars - 1)));
  // The ellipsis takes the character held back by the cut: "abc defgh" at 5 is cut to "abc ",
  // trimmed to "abc" and ends as "abc…". A limit of 0 turns any non-empty text into "…" alone.
  cut += "…";
  return cut;
}

bool push_bullet(RenderState& state, std::string_view line, std::string_view chunk_id,
                 std::string_view section, bool pinned) {
  // The extra byte is the LF. Checking both budgets first spares the word sets for a line that
  // cannot fit, and guarantees that the subtractions below do not wrap.
  if (state.bullets_left == 0 || state.remaining < line.size() + 1) return false;
  // The cache is rebuilt when a caller changed seen_lines by hand.
  if (state.seen_words.size() != state.seen_lines.size()) {
    // Only the counts are compared, so it is adding or removing entries of seen_lines that brings
    // the rebuild about.
    state.seen_words.clear();
    for (const std::string& seen : state.seen_lines) state.seen_words.push_back(word_set(seen));
  }
  WordSet words = word_set(line);
  for (const WordSet& seen : state.seen_words) {
    // The bound is inclusive: 3 shared words out of 5 give exactly 0.6 and refuse the line.
    // Nothing has been written or charged by this point, so the caller can go on to offer another
    // line.
    if (set_similarity(words, seen) >= kNearDuplicate) return false;
  }
  // This must stay paired with the append to seen_lines below; differing counts make the next call
  // rebuild every set.
  state.seen_words.push_back(std::move(words));
  state.text += line;
  state.text.push_back('\n');
  state.remaining -= line.size() + 1;
  state.bullets_left -= 1;
  state.seen_lines.emplace_back(line);
  // The record drops one "- ", while `text` and `seen_lines` keep the line as offered.
  std::string_view body = line;
  if (body.starts_with("- ")) body.remove_prefix(2);
  state.bullets.push_back(RenderedBullet{std::string(chunk_id), std::string(section), std::string(body), pinned});
  return true;
}

std::string_view section_for_tag(std::optional<std::string_view> tag) {
  if (!tag) return "Notes";
  // Only ASCII letters are raised, independent of the locale. The comparisons then need the whole
  // tag, so "PREFERENCES" falls through to "Notes".
  const std::string upper = [&] {
    std::string u(*tag);
    for (char& c : u) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return u;
  }();
  if (upper == "PREF" || upper == "PREFERENCE") return "Preferences";
  if (upper == "BOUNDARY") return "Boundaries";
  if (upper == "IDENTITY") return "Identity";
  if (upper == "DECISION") return "Decisions";
  if (upper == "HEARTBEAT") return "Heartbeat";
  return "Notes";
}

std::string contradiction_note(const ContradictionMap& notes, std::string_view chunk_id) {
  // The map has no transparent lookup, hence the temporary string for the key.
  const auto it = notes.find(std::string(chunk_id));
  if (it == notes.end()) return {};
  std::string_view other = it->second;
  if (const std::size_t lf = other.find('\n'); lf != std::string_view::npos) {
    other = other.substr(0, lf);
    if (other.ends_with('\r')) other.remove_suffix(1);
  }
  other = util::trim(other);
  while (other.starts_with("- ")) other.remove_prefix(2);
  std::string shown(other);
  // The cut leaves 57 characters plus three dots, 60 in all; a text of exactly 60 is shown whole.
  if (util::utf8_length(shown) > 60) shown = std::string(first_chars(shown, 57)) + "...";
  // Counted in bytes after the clean-up: " - ab " shrinks to "ab" and yields no note.
  if (shown.size() < 4) return {};
  return "  — newer evidence disagrees: “" + shown + "”";
}

std::vector<std::string> fresh_profile_lines(std::string_view profile, std::span<const std::string> rendered) {
  std::vector<std::string> kept;
  std::string_view rest = profile;
  while (!rest.empty()) {
    std::string line = clean_text(util::next_line(rest));
    if (line.size() <= 3) continue;
    // The profile line is compared in its cleaned form but `rendered` as given, so a tag such as
    // "[IDENTITY]" there counts as one more word and lowers the value a little.
    const bool repeated = std::any_of(rendered.begin(), rendered.end(), [&](const std::string& r) {
      return text_similarity(line, r) >= kNearDuplicate;
    });
    if (!repeated) kept.push_back(std::move(line));
  }
  return kept;
}

std::vector<std::string> significant_words(std::string_view text) {
  std::vector<std::string> words;
  for (std::string_view piece : util::white_space_words(text)) {
    while (!piece.empty() && !alphanumeric_at_edge(piece, true)) {
      // Whole characters are removed, so a multi-byte quote is not split; the minimum of 1 makes
      // sure the loop advances.
      piece.remove_prefix(std::max<std::size_t>(
          1, tokenizer::unicode::sequence_length(static_cast<unsigned char>(piece.front()))));
    }
    while (!piece.empty() && !alphanumeric_at_edge(piece, false)) {
      std::size_t start = piece.size() - 1;
      while (start > 0 && (static_cast<unsigned char>(piece[start]) & 0xC0) == 0x80) --start;
      piece.remove_suffix(piece.size() - start);
    }
    // The length is in bytes and taken after trimming, so "the" and "new" go, as does a piece of
    // punctuation alone, which is empty by now.
    if (piece.size() <= 3) continue;
    if (std::find(kStopWords.begin(), kStopWords.end(), piece) != kStopWords.end()) continue;
    words.emplace_back(piece);
  }
  return words;
}

}  // namespace orv::memory::render
