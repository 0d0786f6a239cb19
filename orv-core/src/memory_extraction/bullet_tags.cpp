// Tag lookup and bullet cleaning over memory block text, one pass each.
#include "memory_extraction/bullet_tags.h"

#include <array>
#include <utility>

#include "util/text.h"

namespace orv::memory_extraction {
namespace {

using namespace std::string_view_literals;

// Canonical tags map to themselves; aliases follow.
constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kTags{{
    {"DONE"sv, "DONE"sv},
    {"PLANNED"sv, "PLANNED"sv},
    {"ISSUE"sv, "ISSUE"sv},
    {"PREF"sv, "PREF"sv},
    {"DECISION"sv, "DECISION"sv},
    {"GOTCHA"sv, "GOTCHA"sv},
    {"DEAD_END"sv, "DEAD_END"sv},
    {"METRIC"sv, "METRIC"sv},
    {"PATTERN"sv, "PATTERN"sv},
    {"DEPENDENCY"sv, "DEPENDENCY"sv},
    {"EXAMPLE"sv, "EXAMPLE"sv},
    {"RESEARCH"sv, "RESEARCH"sv},
    {"IDENTITY"sv, "IDENTITY"sv},
    {"DIGEST"sv, "DIGEST"sv},
    {"BUG"sv, "ISSUE"sv},
    {"PREFERENCE"sv, "PREF"sv},
    {"DEPS"sv, "DEPENDENCY"sv},
    {"FACT"sv, "RESEARCH"sv},
    {"DECIDE"sv, "DECISION"sv},
    {"FOOTGUN"sv, "GOTCHA"sv},
    {"FAIL"sv, "DEAD_END"sv},
    {"BENCHMARK"sv, "METRIC"sv},
    {"USER"sv, "IDENTITY"sv},
    {"PERSONAL"sv, "IDENTITY"sv},
    {"FAMILY"sv, "IDENTITY"sv},
    {"PROFILE"sv, "IDENTITY"sv},
}};

// A bullet's text must begin with one of these before strip_bullet_tags cuts it at the first bar,
// so a bar in ordinary prose survives.
constexpr std::array<std::string_view, 6> kMarkerStarts{"scope:", "project:", "at:",
                                                         "ref:",   "page:",    "principal:"};

// Calls `fn` for every line of `text` ("\n" separated, a "\r" before it
// dropped); an empty piece after a final "\n" is not a line.
template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  // An empty text yields no line and "a\n" yields just "a". For the last piece end is the size, so
  // end + 1 steps past it and ends the loop. A "\r" at the very end with no "\n" after it is kept.
  // The walk also stops as soon as fn returns false.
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

// "[TAG]" at the start of `s`: the canonical tag and the length of the
// bracketed text.
std::optional<std::pair<std::string_view, std::size_t>> bracket_tag(std::string_view s) {
  if (!s.starts_with('[')) return std::nullopt;
  const auto close = s.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  // For "[bug] crash" close is 4, so the name is the 3 characters "bug" and the result is "ISSUE"
  // with length 5, both brackets counted. "[]" gives an empty name and so nothing.
  const auto tag = canonical_tag(s.substr(1, close - 1));
  if (!tag) return std::nullopt;
  return std::pair{*tag, close + 1};
}

// Expects a line already trimmed. The import header is matched by its start since the text in its
// parentheses varies; the others must match whole.
bool is_extraction_header(std::string_view line) {
  return line == "## Gateway extraction" || line == "## Re-extracted memory" ||
         line == "## Run log" || line == "## Stored via MCP (import:mcp)" ||
         line.starts_with("## Imported memory (");
}

}  // namespace

std::optional<std::string_view> canonical_tag(std::string_view name) {
  // The limit is the size of the buffer below. The longest key in kTags has 10 characters; a key
  // over 16 would need both numbers raised.
  if (name.empty() || name.size() > 16) return std::nullopt;
  std::array<char, 16> upper{};
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  // The key views a local buffer, so only the table's static text is ever returned.
  const std::string_view key(upper.data(), name.size());
  for (const auto& [alias, canonical] : kTags) {
    if (alias == key) return canonical;
  }
  return std::nullopt;
}

std::optional<std::string_view> bullet_category(std::string_view text) {
  std::optional<std::string_view> found;
  for_each_line(text, [&](std::string_view line) {
    // Quote marks, list markers and the blanks between them may come in any
    // order ("> - [DONE]"), so peel until nothing changes.
    for (;;) {
      const std::string_view before = line;
      line = util::trim(line);
      while (!line.empty() && (line.front() == '>' || line.front() == '-' || line.front() == '*')) {
        line.remove_prefix(1);
      }
      if (line == before) break;
    }
    // Returning true moves on to the next line. The first line with content returns false further
    // down, tagged or not, so a tag on a later line is never considered.
    if (line.empty() || line.starts_with('#')) return true;
    // With a bar present, only what follows the first one can supply the tag: "a | [DONE] x" gives
    // "DONE", "a | b | [DONE]" gives nothing. Unlike strip_bullet_tags, this asks for no marker
    // before the bar.
    const auto bar = line.find(" | ");
    if (bar != std::string_view::npos) line.remove_prefix(bar + 3);
    if (const auto tag = bracket_tag(line)) found = tag->first;
    return false;
  });
  return found;
}

std::string strip_bullet_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool at_top = true;
  bool first = true;
  for_each_line(text, [&](std::string_view line) {
    if (at_top) {
      if (util::trim(line).empty() || is_extraction_header(util::trim(line))) return true;
      at_top = false;
    }
    // The break goes before each kept line but the first, so the result has no final line break
    // and "\r\n" comes out as "\n".
    if (!first) out.push_back('\n');
    first = false;
    const std::size_t indent = line.find_first_not_of(" \t");
    // A blank line below the top has no indent position; the empty body sends it down the path
    // that copies it unchanged.
    const std::string_view body =
        indent == std::string_view::npos ? std::string_view{} : line.substr(indent);
    if (!body.starts_with("- ") && !body.starts_with("* ")) {
      out.append(line);
      return true;
    }
    // Keeps the indent and the list mark with its blank: for "  * [pref] tabs" indent is 2, so 4
    // characters are copied and the rest starts at the bracket.
    out.append(line.substr(0, indent + 2));
    std::string_view rest = body.substr(2);
    for (const auto marker : kMarkerStarts) {
      if (!rest.starts_with(marker)) continue;
      const auto bar = rest.find(" | ");
      if (bar != std::string_view::npos) rest.remove_prefix(bar + 3);
      break;
    }
    if (const auto tag = bracket_tag(rest)) {
      rest.remove_prefix(tag->second);
      while (rest.starts_with(' ')) rest.remove_prefix(1);
    }
    out.append(rest);
    return true;
  });
  if (util::trim(out).empty()) return std::string(text);
  return out;
}

std::span<const std::string_view> bullet_categories() { return {}; }

std::string bullet_plain_text(std::string_view bullet) { return std::string(bullet); }

bool same_bullet(std::string_view, std::string_view) { return false; }

}  // namespace orv::memory_extraction
