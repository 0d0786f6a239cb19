// Measures of one memory line that promotion ranks by: word overlap of two
// lines, whether a line's meaning is already in memory, and a line's quality.
// Pure except semantic_duplicate, which embeds with the process's model.
// Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::memory {

// Jaccard overlap of the two texts' sets of lower-cased words (runs of ASCII
// letters and digits, and any byte above 0x7F): 0 to 1; 0 when either text
// has no word.
double lexical_similarity(std::string_view a, std::string_view b);

// True when the ONNX Runtime can be used and the embedding of `line` (a
// lower-cased candidate) has a cosine of at least 0.92 with that of one of
// the `existing` lines longer than 9 bytes. False otherwise, also when the
// embedding fails.
bool semantic_duplicate(std::string_view line, const std::vector<std::string>& existing);

// A line's worth as durable memory: 0.2 for any line, 0.15 more per marker
// it holds ("decision:", "preference:", "always:", "never:", "important:",
// "[done]", "[planned]", "[issue]", case ignored), and 0.1 more for a line of
// at least 40 bytes; capped at 1.
double line_quality(std::string_view line);

}  // namespace orv::memory
