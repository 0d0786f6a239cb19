// Rendering of the host detection.
#include "cli/agent_detection.h"

#include <fmt/format.h>

namespace orv::cli {

// Builds the report in one pass over the rows, in their given order, choosing the short or the
// three-line form by the installed flag alone.
std::string render_agent_detection(const std::vector<agents::DetectRow>& rows) {
  std::string out;
  for (const auto& row : rows) {
    if (!row.installed) {
      out += fmt::format("{} \u2014 not installed (probed {})\n", row.display, row.key);
      continue;
    }
    // An installed row without a path still prints, with empty parentheses.
    out += fmt::format("{} ({})\n", row.display, row.path.value_or(""));
    out += fmt::format("  capture: {}\n", row.capture);
    out += fmt::format("  inject:  {}\n", row.inject);
  }
  return out;
}

}  // namespace orv::cli
