// The model of MEMORY.md as the promotion and compaction passes see it: the
// person's text before (head) and after (tail) one managed block, and the
// block's body of dated sections and bullets. Parsing never fails; rendering
// gives the file text back. Reads and writes no file. Pure; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orv::memory_flush {

// The two marker lines around the block (30 and 28 bytes).
inline constexpr std::string_view kAutoMemoryBegin = "<!-- orv:auto-memory:begin -->";
inline constexpr std::string_view kAutoMemoryEnd = "<!-- orv:auto-memory:end -->";
// Written right after the begin marker (93 bytes).
inline constexpr std::string_view kAutoMemoryNote =
    "<!-- This section is managed by `qo mem promote` / `qo mem compact`. Do not edit by hand. -->";
// Headings of the older layout that had no markers; promotion still names
// its sections "## Promoted <stamp>".
inline constexpr std::string_view kPromotedHeading = "## Promoted ";
inline constexpr std::string_view kCompactedHeading = "## Compacted Memories";

struct AutoMemoryDoc {
  std::string head;  // text before the block
  std::string body;  // the block's content, without markers and note line
  std::string tail;  // text after the block

  // Rewrites `body` into its normal form: legacy sections without a bullet
  // and blank leading text dropped, one empty line around every heading,
  // runs of blank lines cut to one, no blank lines at section ends.
  void normalise_body();

  friend bool operator==(const AutoMemoryDoc&, const AutoMemoryDoc&) = default;
};

struct MarkerLine {
  bool found = false;
  std::size_t offset = 0;  // where the line starts
};

// The first line of `text` whose trimmed text equals `marker`.
MarkerLine find_marker_line(std::string_view text, std::string_view marker);

// Splits the file text: the marked form when an end marker line follows a
// begin marker line (the block runs from the nearest begin line before the
// first such end line), else the legacy layout (the block starts at
// the first "## Promoted " or "## Compacted Memories" line, or is empty).
// The body comes back normalised.
AutoMemoryDoc parse_auto_memory_doc(std::string_view text);

// The file text: the head, an empty line, the markers and note line around
// the body (set off by empty lines), then the tail.
std::string render_auto_memory_doc(const AutoMemoryDoc& doc);

}  // namespace orv::memory_flush
