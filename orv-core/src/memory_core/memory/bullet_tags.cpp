// The category table and the readers of memory bullets. Every cut returns
// views into the caller's text until the one copy of the result.
#include "memory/bullet_tags.h"

#include <re2/re2.h>

#include <array>
#include <utility>

#include "mem_health/fact_match.h"
#include "util/text.h"

namespace orv::memory {
namespace {

using namespace std::string_view_literals;

constexpr std::array<std::string_view, 14> kCategories{
    "DONE"sv,   "PLANNED"sv, "ISSUE"sv,      "PREF"sv,    "DECISION"sv, "GOTCHA"sv,   "DEAD_END"sv,
    "METRIC"sv, "PATTERN"sv, "DEPENDENCY"sv, "EXAMPLE"sv, "RESEARCH"sv, "IDENTITY"sv, "DIGEST"sv};

constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kAliases{{
    {"PREFERENCE"sv, "PREF"sv},
    {"DEPS"sv, "DEPENDENCY"sv},
    {"FACT"sv, "RESEARCH"sv},
    {"DECIDE"sv, "DECISION"sv},
    {"BUG"sv, "ISSUE"sv},
    {"FOOTGUN"sv, "GOTCHA"sv},
    {"FAIL"sv, "DEAD_END"sv},
    {"BENCHMARK"sv, "METRIC"sv},
    {"USER"sv, "IDENTITY"sv},
    {"PERSONAL"sv, "IDENTITY"sv},
    {"FAMILY"sv, "IDENTITY"sv},
    {"PROFILE"sv, "IDENTITY"sv},
}};

constexpr std::array<std::string_view, 6> kMetaStarts{"scope:"sv, "project:"sv, "page:"sv,
                                                      "ref:"sv,   "at:"sv,      "principal:"sv};

// Section headings the writers put above a run of bullets; they carry no
// fact and are dropped only where a block starts.
bool is_section_heading(std::string_view trimmed) {
  return trimmed == "## Re-extracted memory" || trimmed == "## Gateway extraction" ||
         trimmed == "## Run log" || trimmed == "## Stored via MCP (import:mcp)" ||
         trimmed.starts_with("## Imported memory (");
}

// Calls `fn` for every line of `text` ("\n" separated, a "\r" before the
// "\n" dropped) until it returns false; an empty piece after a final "\n"
// is not a line.
template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    if (!fn(line)) return;
    start = end + 1;
  }
}

// `s` without Unicode white space at its start.
std::string_view trim_start(std::string_view s) {
  const std::string_view t = util::trim(s);
  if (t.empty()) return {};
  return s.substr(static_cast<std::size_t>(t.data() - s.data()));
}

// The category of a "[tag]" that `s` starts with, the tag upper-cased
// (ASCII only), and the length through the "]".
std::optional<std::pair<std::string_view, std::size_t>> known_bracket_tag(std::string_view s) {
  if (!s.starts_with('[')) return std::nullopt;
  const auto close = s.find(']', 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string upper(s.substr(1, close - 1));
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const auto tag = canonical_tag(upper);
  if (!tag) return std::nullopt;
  return std::pair{*tag, close + 1};
}


bool is_tag_letter(char c) { return (c >= 'A' && c <= 'Z') || c == '-' || c == '_'; }

}  // namespace

// The stamp regex: meta parts separated by white space, then the "|".
const re2::RE2& stamp_regex() {
  static const re2::RE2 re(
      R"(\b(?:scope|project|page|ref|at|principal):\S+(?:\s+(?:scope|project|page|ref|at|principal):\S+)*\s+\|)");
  return re;
}

// `text` with its first stamp replaced by one blank, trimmed.
std::string without_stamp(std::string_view text) {
  std::string out(text);
  re2::RE2::Replace(&out, stamp_regex(), " ");
  return std::string(util::trim(out));
}

std::string_view strip_bullet_markers(std::string_view text) {
  std::string_view s = util::trim(text);
  while (s.starts_with('>')) {
    s.remove_prefix(1);
    s = util::trim(s);  // only its front can change: the end is trimmed already
  }
  // Leading white space, "*" and "-", in any mix.
  for (;;) {
    const std::string_view t = util::trim(s);
    std::string_view u = t;
    while (u.starts_with('*') || u.starts_with('-')) u.remove_prefix(1);
    if (u.size() == s.size()) break;
    s = u;
  }
  return s;
}

std::string_view bullet_body(std::string_view text) {
  const std::string_view s = strip_bullet_markers(text);
  const auto close = s.find(']');
  return close == std::string_view::npos ? s : util::trim(s.substr(close + 1));
}

std::span<const std::string_view> bullet_categories() { return kCategories; }

std::optional<std::string_view> canonical_tag(std::string_view upper_name) {
  for (const std::string_view name : kCategories) {
    if (name == upper_name) return name;
  }
  for (const auto& [alias, canonical] : kAliases) {
    if (alias == upper_name) return canonical;
  }
  return std::nullopt;
}

std::optional<std::string_view> bullet_category(std::string_view text) {
  std::optional<std::string_view> found;
  for_each_line(text, [&](std::string_view line) {
    std::string_view l = strip_bullet_markers(line);
    if (l.empty()) return true;
    if (const auto bar = l.find(" | "); bar != std::string_view::npos) {
      l = trim_start(l.substr(bar + 3));
    }
    if (const auto tag = known_bracket_tag(l)) {
      found = tag->first;
      return false;
    }
    // Only the first content line counts; headings above it do not.
    return util::trim(line).starts_with('#');
  });
  return found;
}

std::string strip_bullet_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool block_start = true;
  bool first = true;
  const auto keep = [&](std::string_view piece) {
    if (!first) out.push_back('\n');
    first = false;
    out.append(piece);
  };
  for_each_line(text, [&](std::string_view line) {
    const std::string_view trimmed = util::trim(line);
    if (trimmed.empty()) {
      block_start = true;
      return true;
    }
    if (block_start && is_section_heading(trimmed)) return true;
    block_start = false;
    const std::string_view body = trim_start(line);
    if (!body.starts_with("- ") && !body.starts_with("* ")) {
      keep(line);
      return true;
    }
    std::string_view rest = trim_start(body.substr(2));
    bool cut = false;
    for (;;) {
      bool meta = false;
      for (const std::string_view key : kMetaStarts) meta = meta || rest.starts_with(key);
      const auto bar = meta ? rest.find(" | ") : std::string_view::npos;
      if (bar != std::string_view::npos) {
        rest = trim_start(rest.substr(bar + 3));
      } else if (const auto tag = known_bracket_tag(rest)) {
        rest = trim_start(rest.substr(tag->second));
      } else {
        break;
      }
      cut = true;
    }
    keep(cut && !rest.empty() ? rest : line);
    return true;
  });
  if (util::trim(out).empty()) return std::string(text);
  return out;
}

std::string bullet_plain_text(std::string_view bullet) {
  const std::string unstamped = without_stamp(bullet);
  std::string_view s = unstamped;
  while (!s.empty() && (s.front() == '-' || s.front() == '*')) s.remove_prefix(1);
  s = util::trim(s);
  if (s.starts_with('[')) {
    const auto close = s.find(']', 1);
    if (close != std::string_view::npos && close > 1) {
      bool tag = true;
      for (const char c : s.substr(1, close - 1)) tag = tag && is_tag_letter(c);
      if (tag) s = util::trim(s.substr(close + 1));
    }
  }
  return std::string(s);
}

bool same_bullet(std::string_view a, std::string_view b) {
  return mem_health::same_fact(without_stamp(a), without_stamp(b), 0.45);
}

}  // namespace orv::memory
