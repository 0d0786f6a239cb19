// Cleaning of text that comes into memory from outside (imported notes, chat
// exports, facts written by other principals): HTML comments, invisible
// format characters and script links are taken out, and lines that read like
// prompt injection are reported, not removed. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orv::memory::import {

// A line that reads like prompt injection.
struct FlaggedLine {
  std::size_t line = 0;  // 1-based, counted in the text after comment removal
  std::string text;      // the cleaned line's first 120 code points, case kept
  bool operator==(const FlaggedLine&) const = default;
};

struct SanitizedText {
  std::string text;                  // every line ends with "\n"; empty for no lines
  std::vector<FlaggedLine> flagged;  // in line order, one per line at most
};

// Removes HTML comments ("<!--" to the next "-->", or to the end when none
// closes it), splits the rest into lines (a "\r" before "\n" dropped), and
// per line: strips the invisible format characters, rewrites "javascript:"
// and "data:text/html" (case-sensitive) to inert "about:blank#neutralized-"
// forms, and flags the line when its lower-cased form holds an injection
// phrase. Never fails.
SanitizedText sanitize(std::string_view text);

// `line` without U+200B–U+200F, U+202A–U+202E, U+2060, U+2066–U+2069 and
// U+FEFF; every other byte stays.
std::string strip_invisible(std::string_view line);

// When `text` holds " | " and could pass for bullet meta, every " | "
// becomes " / "; otherwise the text comes back unchanged. It could when a
// meta part ("at:", "ref:", "page:", "scope:", "project:" or "principal:"
// followed by something) is one of the white-space-separated words before
// the first " | ", or begins any " | "-separated piece. Text from outside
// that passes through here cannot name its own principal, project or page.
std::string defuse_meta_separators(std::string_view text);

}  // namespace orv::memory::import
