// Memory reference ids, and the recognition of citations in chunk texts.
#include "memory/refs.h"

#include <oniguruma.h>

#include <algorithm>
#include <array>
#include <utility>

namespace orv::refs {

bool is_memory_ref_id(std::string_view text) {
  if (text.size() != 26 || !text.starts_with("m_")) return false;
  for (const char c : text.substr(2)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace orv::refs

namespace orv::memory::refs {
namespace {

// Indexed by the numeric value of RefKind, so the order has to match both the enum and kPatterns.
constexpr std::array<std::string_view, 6> kKindTexts = {"section", "plan", "memory",
                                                        "source",  "sha",  "issue"};

// One per kind, in kind order. Oniguruma's UTF-8 mode gives the classes the
// citations are defined with: \d is any Unicode decimal digit and \b a
// Unicode word boundary, with leftmost-first (backtracking) matching.
constexpr std::array<std::string_view, 6> kPatterns = {
    "\xC2\xA7[A-Z]?\\d+[A-Za-z]?(?:\\.\\d+)*",
    "\\bPLAN-[A-Z0-9][A-Z0-9-]*\\.md\\b",
    "\\bmemory/\\d{4}-\\d{2}-\\d{2}\\.md\\b",
    "\\b(?:[A-Za-z_][A-Za-z0-9_-]*/)+[A-Za-z0-9_.-]+"
    "\\.(?:rs|ts|tsx|js|jsx|py|mjs|cjs|sh|sql|toml|md)(?::\\d+)?\\b",
    "\\b[0-9a-f]{7,40}\\b",
    "#\\d{1,5}\\b",
};

// A half-open byte range: end is the first byte after the match.
struct Span {
  std::size_t begin;
  std::size_t end;
};

// Owns the compiled patterns. They are compiled in the constructor and only read afterwards;
// matches gives each search its own region for the result.
class Patterns {
 public:
  Patterns() {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
    for (std::size_t i = 0; i < kPatterns.size(); ++i) {
      const auto* p = reinterpret_cast<const OnigUChar*>(kPatterns[i].data());
      OnigErrorInfo info;
      // The patterns are constants that compile; a failure would leave that
      // kind without matches rather than stop the process.
      if (onig_new(&regex_[i], p, p + kPatterns[i].size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8,
                   ONIG_SYNTAX_ONIGURUMA, &info) != ONIG_NORMAL) {
        // matches and the destructor both test for null, so a kind without a pattern is skipped.
        regex_[i] = nullptr;
      }
    }
  }
  ~Patterns() {
    for (auto* r : regex_) {
      if (r) onig_free(r);
    }
  }
  // A copy would free the same compiled patterns a second time.
  Patterns(const Patterns&) = delete;
  Patterns& operator=(const Patterns&) = delete;

  // Every non-overlapping match of the kind's pattern, from the start.
  std::vector<Span> matches(RefKind kind, std::string_view text) const {
    std::vector<Span> out;
    regex_t* re = regex_[static_cast<std::size_t>(kind)];
    if (!re) return out;
    OnigRegion* region = onig_region_new();
    const auto* begin = reinterpret_cast<const OnigUChar*>(text.data());
    const auto* end = begin + text.size();
    std::size_t at = 0;
    while (at <= text.size()) {
      // The search starts at `at` but is given the whole text, so \b can still look at the
      // character before the starting point.
      const auto r = onig_search(re, begin, end, begin + at, end, region, ONIG_OPTION_NONE);
      // Negative covers both no further match and a search error; the spans found so far are kept.
      if (r < 0) break;
      const auto b = static_cast<std::size_t>(region->beg[0]);
      const auto e = static_cast<std::size_t>(region->end[0]);
      out.push_back({b, e});
      // An empty match would be found again at the same place for ever, so the search then moves
      // one byte on.
      at = e > b ? e : e + 1;
    }
    onig_region_free(region, 1);
    return out;
  }

 private:
  std::array<regex_t*, 6> regex_{};
};

// Compiled on first use and shared from then on; C++ guarantees that concurrent first calls
// construct the object once.
const Patterns& ref_patterns() {
  static const Patterns patterns;
  return patterns;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The bytes around a match that decide whether a bare hash or number is a
// citation: 30 bytes either side, widened to character boundaries, with only
// A to Z lower-cased.
std::string context_window(std::string_view text, Span s) {
  // The test avoids unsigned wrap-around: a match at byte 12 starts its window at 0, one at byte
  // 100 starts at 70.
  std::size_t from = s.begin >= 30 ? s.begin - 30 : 0;
  while (from > 0 && is_continuation(text[from])) --from;
  std::size_t to = std::min(text.size(), s.end + 30);
  while (to < text.size() && is_continuation(text[to])) ++to;
  std::string window(text.substr(from, to - from));
  for (char& c : window) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return window;
}

bool contains_any(std::string_view window, std::initializer_list<std::string_view> words) {
  return std::ranges::any_of(words, [&](std::string_view w) { return window.contains(w); });
}

// Spans that merely touch do not overlap: 0 to 4 and 4 to 9 can both be accepted.
bool overlaps_any(const std::vector<Span>& taken, Span s) {
  return std::ranges::any_of(taken,
                             [&](const Span& t) { return s.begin < t.end && t.begin < s.end; });
}

}  // namespace

std::string_view kind_text(RefKind kind) { return kKindTexts[static_cast<std::size_t>(kind)]; }

std::optional<RefKind> parse_ref_kind(std::string_view text) {
  for (const RefKind k : kRefKinds) {
    if (kind_text(k) == text) return k;
  }
  return std::nullopt;
}

// Runs the kinds in a fixed order and records each accepted span in `taken`, so an earlier kind
// wins over a later one on the same bytes. Ambiguous kinds also need a hint in the text around
// them.
std::vector<MemoryRef> resolve_refs(std::string_view text) {
  const Patterns& patterns = ref_patterns();
  std::vector<MemoryRef> refs;
  std::vector<Span> taken;
  const auto accept = [&](RefKind kind, Span s) {
    refs.push_back(
        {std::string(text.substr(s.begin, s.end - s.begin)), std::nullopt, s.begin, kind});
    taken.push_back(s);
  };

  // No overlap test is needed yet: nothing is taken, and the matches of one pattern never overlap
  // each other.
  for (const Span s : patterns.matches(RefKind::Section, text)) accept(RefKind::Section, s);
  // The order matters because the Source pattern also fits the others: in "docs/PLAN-X.md" the
  // Plan match "PLAN-X.md" is accepted first, and the longer Source match is then dropped.
  for (const RefKind kind : {RefKind::Plan, RefKind::Memory, RefKind::Source}) {
    for (const Span s : patterns.matches(kind, text)) {
      if (!overlaps_any(taken, s)) accept(kind, s);
    }
  }
  for (const Span s : patterns.matches(RefKind::Sha, text)) {
    if (overlaps_any(taken, s)) continue;
    // Seven hex digits may be a plain number: "commit 1234567" is accepted, "the 1234567 rows" is
    // not. The words are found inside longer ones too, so "pinned" counts as "pin".
    if (contains_any(context_window(text, s),
                     {"commit", "sha", "pin", "rev-parse", "git ", "tag"})) {
      accept(RefKind::Sha, s);
    }
  }
  for (const Span s : patterns.matches(RefKind::Issue, text)) {
    if (overlaps_any(taken, s)) continue;
    const std::string window = context_window(text, s);
    // A text that opens with the number, such as "#42 is done", has '#' first in its window and
    // needs no hint word. "see #42" is rejected, "issue #42" accepted.
    if (window.starts_with('#') ||
        contains_any(window, {"issue", " pr ", "pr#", "github", "gh-"})) {
      accept(RefKind::Issue, s);
    }
  }

  // The refs were collected kind by kind; sorting by byte offset puts them in reading order.
  std::ranges::stable_sort(refs, {}, &MemoryRef::offset);
  return refs;
}

// Only the kind is checked: an unknown kind text drops the row, while the offset and raw text are
// taken as given.
std::optional<RefRow> parse_ref_row(std::string_view chunk_id, std::int64_t offset,
                                    std::string_view kind, std::string_view raw) {
  const auto k = parse_ref_kind(kind);
  if (!k) return std::nullopt;
  return RefRow{std::string(chunk_id), offset, *k, std::string(raw)};
}

}  // namespace orv::memory::refs
