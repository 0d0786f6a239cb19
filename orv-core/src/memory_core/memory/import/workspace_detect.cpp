// Finding an agent's memory folders below the home folder.
#include "memory/import/workspace_detect.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "config/home_paths.h"
#include "memory/import/workspace.h"
#include "util/path_under.h"

namespace orv::memory::import {
namespace fs = std::filesystem;

// Works in three passes: it keeps the fixed candidates that look like agent memory, drops a kept
// folder when another kept one lies inside it, then narrows by source name. Nesting is judged
// among kept folders alone, so an .openclaw/workspace without memory does not hide .openclaw. Both
// filters leave the candidate order as it was.
std::vector<fs::path> detect_workspace_source(std::string_view source) {
  const std::optional<std::string> home_text = config::home_text();
  if (!home_text) return {};
  const fs::path home(*home_text);
  static constexpr std::array<std::string_view, 3> kCandidates = {".openclaw/workspace", ".openclaw",
                                                                  ".hermes"};
  std::vector<fs::path> kept;
  for (const std::string_view candidate : kCandidates) {
    const fs::path folder = home / candidate;
    if (is_workspace_root(folder) || !list_profiles(folder).empty()) kept.push_back(folder);
  }
  // A candidate with another one below it gives way to the nearer folder.
  std::vector<fs::path> nearest;
  for (const fs::path& folder : kept) {
    // The search runs over the list that holds the folder too, so without Excluded a folder would
    // count as lying below itself and be dropped.
    const bool holds_another = std::any_of(kept.begin(), kept.end(), [&](const fs::path& other) {
      return util::path_under(other, folder, util::PathForm::Lexical, util::FolderItself::Excluded);
    });
    if (!holds_another) nearest.push_back(folder);
  }
  std::optional<fs::path> only;
  if (source == "openclaw") only = home / ".openclaw";
  if (source == "hermes") only = home / ".hermes";
  if (!only) return nearest;
  std::erase_if(nearest, [&](const fs::path& folder) { return !util::path_under(folder, *only); });
  return nearest;
}

}  // namespace orv::memory::import
