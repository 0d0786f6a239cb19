// Memory reference ids, and the recognition of citations in chunk texts.
#include "memory/refs.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "principal/principal.h"

namespace orv::refs {

bool is_memory_ref_id(std::string_view text) { return principal::is_memory_ref_id(text); }

}  // namespace orv::refs

namespace orv::memory::refs {
namespace {

constexpr std::array<std::string_view, 6> kKindTexts = {"section", "plan", "memory",
                                                        "source",  "sha",  "issue"};

// One per kind, in kind order. A citation's digits are any Unicode decimal
// digits, and its ends are Unicode word boundaries. RE2 has no \b of that
// kind, so each boundary is written as what it means here: every pattern
// that is bounded begins and ends with a word character, so a boundary
// before it is the start of the text or a non-word character, and one after
// it the end of the text or a non-word character. Those characters are
// matched outside group 1, the citation itself; RE2's leftmost-first
// preference then gives the same matches as a backtracking \b would.
std::array<std::string, 6> pattern_texts() {
  const std::string word = R"(\p{L}\p{M}\p{Nd}\p{Pc})";
  const std::string before = "(?:^|[^" + word + "])";
  const std::string after = "(?:$|[^" + word + "])";
  return {
      "(\xC2\xA7" R"([A-Z]?\p{Nd}+[A-Za-z]?(?:\.\p{Nd}+)*))",
      before + R"((PLAN-[A-Z0-9][A-Z0-9-]*\.md))" + after,
      before + R"((memory/\p{Nd}{4}-\p{Nd}{2}-\p{Nd}{2}\.md))" + after,
      before +
          R"(((?:[A-Za-z_][A-Za-z0-9_-]*/)+[A-Za-z0-9_.-]+\.(?:rs|ts|tsx|js|jsx|py|mjs|cjs|sh|sql|toml|md)(?::\p{Nd}+)?))" +
          after,
      before + R"(([0-9a-f]{7,40}))" + after,
      R"((#\p{Nd}{1,5}))" + after,
  };
}

struct Span {
  std::size_t begin;
  std::size_t end;
};

class Patterns {
 public:
  Patterns() {
    const auto texts = pattern_texts();
    for (std::size_t i = 0; i < texts.size(); ++i) {
      regex_[i] = std::make_unique<re2::RE2>(texts[i], re2::RE2::Quiet);
    }
  }

  // Every non-overlapping citation of the kind, from the start: the spans of
  // group 1. The next search starts where a citation ends, so the character
  // after one can still be the one before the next.
  std::vector<Span> matches(RefKind kind, std::string_view text) const {
    std::vector<Span> out;
    const re2::RE2& re = *regex_[static_cast<std::size_t>(kind)];
    // The patterns are constants that compile; were one not to, that kind
    // would find nothing rather than stop the process.
    if (!re.ok()) return out;
    const re2::StringPiece input(text.data(), text.size());
    re2::StringPiece groups[2];
    std::size_t at = 0;
    while (at <= text.size() && re.Match(input, at, text.size(), re2::RE2::UNANCHORED, groups, 2)) {
      const auto b = static_cast<std::size_t>(groups[1].data() - text.data());
      const auto e = b + groups[1].size();
      out.push_back({b, e});
      at = e > b ? e : e + 1;
    }
    return out;
  }

 private:
  std::array<std::unique_ptr<re2::RE2>, 6> regex_;
};

const Patterns& ref_patterns() {
  static const Patterns patterns;
  return patterns;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The bytes around a match that decide whether a bare hash or number is a
// citation: 30 bytes either side, widened to character boundaries, with only
// A to Z lower-cased.
std::string context_window(std::string_view text, Span s) {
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

std::vector<MemoryRef> resolve_refs(std::string_view text) {
  const Patterns& patterns = ref_patterns();
  std::vector<MemoryRef> refs;
  std::vector<Span> taken;
  const auto accept = [&](RefKind kind, Span s) {
    refs.push_back(
        {std::string(text.substr(s.begin, s.end - s.begin)), std::nullopt, s.begin, kind});
    taken.push_back(s);
  };

  for (const Span s : patterns.matches(RefKind::Section, text)) accept(RefKind::Section, s);
  for (const RefKind kind : {RefKind::Plan, RefKind::Memory, RefKind::Source}) {
    for (const Span s : patterns.matches(kind, text)) {
      if (!overlaps_any(taken, s)) accept(kind, s);
    }
  }
  for (const Span s : patterns.matches(RefKind::Sha, text)) {
    if (overlaps_any(taken, s)) continue;
    if (contains_any(context_window(text, s),
                     {"commit", "sha", "pin", "rev-parse", "git ", "tag"})) {
      accept(RefKind::Sha, s);
    }
  }
  for (const Span s : patterns.matches(RefKind::Issue, text)) {
    if (overlaps_any(taken, s)) continue;
    const std::string window = context_window(text, s);
    if (window.starts_with('#') ||
        contains_any(window, {"issue", " pr ", "pr#", "github", "gh-"})) {
      accept(RefKind::Issue, s);
    }
  }

  std::ranges::stable_sort(refs, {}, &MemoryRef::offset);
  return refs;
}

std::optional<RefRow> parse_ref_row(std::string_view chunk_id, std::int64_t offset,
                                    std::string_view kind, std::string_view raw) {
  const auto k = parse_ref_kind(kind);
  if (!k) return std::nullopt;
  return RefRow{std::string(chunk_id), offset, *k, std::string(raw)};
}

}  // namespace orv::memory::refs
