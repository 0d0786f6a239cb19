// Whether a line of an answer or an artifact names where it comes from, and
// the deterministic "has_source" check built on it: every claim line (not a
// heading, table row, code fence or rule) should carry a source marker.
// Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::graph_recipe {

// True when the line carries no source marker: its ASCII-lower-cased form
// contains none of "http://", "https://", "source:", "src:", "per ",
// "according to", and it does not hold both "[" and "]".
bool line_lacks_source(std::string_view line);

// The lines of `text` that make a claim: split at line feeds (a carriage
// return before one dropped), trimmed, not empty, not starting with "#" or
// "|", and, from 3 bytes on, not starting with "```" or "---". In order.
std::vector<std::string_view> claim_lines(std::string_view text);

// The outcome of one recipe check.
struct RecipeCheckReport {
  std::string check;    // "has_source"
  std::string verdict;  // "pass", "fail" or "unknown"
  std::string detail;
  std::vector<std::string> offenders;
  friend bool operator==(const RecipeCheckReport&, const RecipeCheckReport&) = default;
};

// The claim lines of `text` graded by line_lacks_source. No claim line:
// "unknown". Otherwise the offenders are the lines without a source, each
// cut to its first 80 characters, and the detail opens "<attributed>/<claim
// lines> lines are attributed (" and says what counts as a source; "fail"
// when there is an offender, else "pass".
RecipeCheckReport has_source_check(std::string_view text);

}  // namespace orv::graph_recipe
