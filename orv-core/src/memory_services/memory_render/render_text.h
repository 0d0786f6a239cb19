// The text side of a MEMORY.md rendering: memory texts turned into one clean
// bullet line, the word-set similarity that keeps near-duplicates out, the
// section a tag belongs to, and the working state every block writes its
// bullets through (push_bullet). Pure functions, safe from any thread; a
// RenderState belongs to one render call.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "memory/text_similarity.h"

namespace orv::memory::render {

// One bullet that made it into the text.
struct RenderedBullet {
  std::string chunk_id;  // the chunk id, "profile:" + an index, or "continuity"
  std::string section;   // the section label ("Preferences", "What's new (last 7 days)", ...)
  std::string text;      // the bullet line without its leading "- "
  bool pinned = false;
  friend bool operator==(const RenderedBullet&, const RenderedBullet&) = default;
};

// The word set similarity is computed from: maximal runs of Unicode letters
// and digits of at least 3 UTF-8 bytes, lower-cased, each once.
using WordSet = text_similarity::TokenSet;
WordSet word_set(std::string_view text);

// The working state of one render. The owner sets `remaining` and
// `bullets_left` from its budget once the header is written.
struct RenderState {
  std::string text;                     // the rendering so far
  std::size_t remaining = 0;            // bytes still allowed
  std::size_t bullets_left = 0;         // bullets still allowed
  std::vector<std::string> seen_lines;  // every admitted line, for the near-duplicate test
  std::vector<RenderedBullet> bullets;  // in the order emitted
  // word_set of each of seen_lines, kept by push_bullet so that each offer
  // builds one set rather than one per admitted line.
  std::vector<WordSet> seen_words;
};

// A similarity at or above this makes an offered line a near-duplicate.
inline constexpr double kNearDuplicate = 0.6;

// No character limit for flatten_snippet.
inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// Jaccard value of the two word sets, 0..1; 0 when either set is empty.
double bullet_similarity(std::string_view a, std::string_view b);
inline double text_similarity(std::string_view a, std::string_view b) { return bullet_similarity(a, b); }

// One line of plain text from a memory text: heading and empty lines
// dropped; per line the quote and list markers, the first metadata stamp
// ("scope:x project:y |"), "**", a leading "[TAG]" of capitals, "-" and "_"
// closed by byte 24, and a leading "project:" word removed; lines joined by
// one blank, white space collapsed, leading "#" and blanks dropped. Longer
// than `max_chars` characters: cut to max_chars - 1, trimmed at the end,
// then "…".
std::string flatten_snippet(std::string_view text, std::size_t max_chars = kNoLimit);
inline std::string clean_text(std::string_view text, std::size_t max_chars = kNoLimit) {
  return flatten_snippet(text, max_chars);
}

// Admits `line` ("- " + text) when a bullet and line length + 1 bytes are
// left and it is no near-duplicate of an admitted line: appends it with an
// LF, takes its room, records the bullet. Returns whether it was admitted.
bool push_bullet(RenderState& state, std::string_view line, std::string_view chunk_id,
                 std::string_view section, bool pinned);

// The section a tag files under (ASCII case ignored): "Preferences" (PREF,
// PREFERENCE), "Boundaries" (BOUNDARY), "Identity", "Decisions",
// "Heartbeat"; any other tag and none give "Notes". Static text.
std::string_view section_for_tag(std::optional<std::string_view> tag);

// Chunk id -> the text of the other side of an open contradiction.
using ContradictionMap = std::unordered_map<std::string, std::string>;

// "  — newer evidence disagrees: “{}”" with the other side's first line
// (trimmed, leading "- " runs dropped, over 60 characters cut to 57 and
// "..."); empty when `chunk_id` is not in the map or that text is under 4
// bytes.
std::string contradiction_note(const ContradictionMap& notes, std::string_view chunk_id);

// The lines of a stored profile worth showing: each line flattened, those of
// 3 bytes or less dropped, and those with a similarity of 0.6 or more to any
// of `rendered` dropped. Profile order kept; lines are not compared with
// each other.
std::vector<std::string> fresh_profile_lines(std::string_view profile, std::span<const std::string> rendered);

// The content words of a short text, in order: white-space pieces trimmed of
// non-alphanumeric characters at both ends, longer than 3 bytes and not one
// of the stop words (exact, case-sensitive).
std::vector<std::string> significant_words(std::string_view text);

}  // namespace orv::memory::render
