// Source markers of answer lines and the has-source check.
#include "graph_recipe/source_marker.h"

#include <array>

#include "channel/utf8.h"
#include "util/text.h"

namespace orv::graph_recipe {
namespace {

// Entries must be written in lower case, since they are searched for in the lowered line; one with
// a capital would never match. The blank that ends "per " is part of the marker.
constexpr std::array<std::string_view, 6> kMarkers = {"http://", "https://", "source:", "src:", "per ",
                                                      "according to"};
constexpr std::size_t kOffenderChars = 80;

// The first `n` characters of `text`.
std::string first_chars(std::string_view text, std::size_t n) {
  // Copies the characters, so a report does not depend on the checked text staying alive.
  return std::string(channel::first_scalars_view(text, n));
}

}  // namespace

bool line_lacks_source(std::string_view line) {
  const std::string lower = util::ascii_lower(line);
  for (std::string_view marker : kMarkers) {
    if (lower.find(marker) != std::string::npos) return false;
  }
  return line.find('[') == std::string_view::npos || line.find(']') == std::string_view::npos;
}

std::vector<std::string_view> claim_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // `<=` lets a text that ends in a line feed yield one last empty line, which is then dropped as
  // structural. The views returned point into `text`, so the caller must keep it alive.
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = util::trim(line);
    // The empty test comes first because front() needs at least one character. Each line is judged
    // by itself and no open fence is remembered.
    const bool structural = line.empty() || line.front() == '#' || line.front() == '|' ||
                            (line.size() >= 3 && (line.starts_with("```") || line.starts_with("---")));
    if (!structural) out.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

RecipeCheckReport has_source_check(std::string_view text) {
  RecipeCheckReport report{.check = "has_source", .verdict = "unknown", .detail = "", .offenders = {}};
  const std::vector<std::string_view> claims = claim_lines(text);
  if (claims.empty()) {
    report.detail = "nothing to check \xE2\x80\x94 the artifact has no claim lines";
    return report;
  }
  for (std::string_view line : claims) {
    if (line_lacks_source(line)) report.offenders.push_back(first_chars(line, kOffenderChars));
  }
  // Cannot go below zero, as each claim adds at most one offender. Three claims with two offenders
  // give "1/3".
  const std::size_t attributed = claims.size() - report.offenders.size();
  report.detail = std::to_string(attributed) + "/" + std::to_string(claims.size()) +
                  " lines are attributed (a link, `source:`, `according to`, or a bracketed citation). "
                  "This checks that a claim NAMES a source, not that the source says it.";
  report.verdict = report.offenders.empty() ? "pass" : "fail";
  return report;
}

}  // namespace orv::graph_recipe
