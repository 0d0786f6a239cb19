// Readers of the memory bullet: "- ", an optional stamp of meta parts
// ("scope:x project:p | "), an optional category tag ("[DECISION] "), the
// fact, then indented "Why:", "How to apply:" and "Q:" lines. Writers add
// the marker and the stamp; the chunker, search, promotion and the flush
// take them apart again with these. Pure functions on UTF-8 text, safe from
// any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace orv::memory {

// `text` trimmed, without leading ">" quote marks (each with the white
// space after it), then without leading white space, "*" and "-". A view
// into `text`.
std::string_view strip_bullet_markers(std::string_view text);

// The text of a memory after its category tag: strip_bullet_markers, then
// what follows the first "]", trimmed (the whole stripped text when there
// is no "]"). A view into `text`.
std::string_view bullet_body(std::string_view text);

// The fourteen canonical categories, in their fixed order (DONE first,
// DIGEST last); each view points at static text.
std::span<const std::string_view> bullet_categories();

// The canonical category of an already upper-cased tag word: one of the
// fourteen names or an alias ("BUG" gives "ISSUE"). Exact comparison, no
// trimming or case folding. The view points at static text.
std::optional<std::string_view> canonical_tag(std::string_view upper_name);

// The category of the first content line of `text` (one bullet or a whole
// chunk): quote and list markers cleaned off, the part after the first
// " | " when there is one, then a "[tag]" in any case. Blank lines and
// markdown headings are passed over; any other line without a known tag
// gives nothing.
std::optional<std::string_view> bullet_category(std::string_view text);

// The chunker's name for `bullet_category`.
inline std::optional<std::string_view> leading_tag(std::string_view text) {
  return bullet_category(text);
}

// The text a reader or an embedding should see: blank lines and the
// extraction section headings at a block start dropped, and each bullet
// line reduced to its fact (marker, stamps and known tags cut). When
// nothing but white space would remain, the input comes back unchanged.
std::string strip_bullet_tags(std::string_view text);

// The writers' stamp of meta parts ("scope:… project:… |") at the
// front of a memory line, compiled once.
const re2::RE2& stamp_regex();

// `text` with its first stamp replaced by one blank, trimmed.
std::string without_stamp(std::string_view text);

// One bullet without its stamp, list markers and any "[TAG]" of capital
// letters, '-' and '_' (known or not).
std::string bullet_plain_text(std::string_view bullet);

// True when the two bullets state the same fact, whatever their stamps.
bool same_bullet(std::string_view a, std::string_view b);

}  // namespace orv::memory
