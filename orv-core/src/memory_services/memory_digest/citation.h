// The pattern that finds a digest summary line's citation list: the bracket
// at the end of the line naming its sources ("[1, 3, W2]."). Compiled once
// per process on first use and shared; RE2 matching is thread-safe.
#pragma once

namespace re2 {
class RE2;
}

namespace orv::memory_digest {

// "\[([0-9Ww,\s]+)\]\s*\.?\s*$": a bracket of digits, W or w, commas and
// white space, then optional white space, an optional "." and optional white
// space up to the end of the text. Group 1 is the inside of the bracket.
// Use with RE2::PartialMatch (the pattern is anchored at the end only).
const re2::RE2& citation_pattern();

}  // namespace orv::memory_digest
