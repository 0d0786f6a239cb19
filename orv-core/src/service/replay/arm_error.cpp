// The missing-arm error.
#include "replay/arm_error.h"

#include <fmt/format.h>

namespace orv::replay {

// Builds the error for an arm that was not found, spelling out the path of the file that would
// define it.
Error missing_arm_error(const std::filesystem::path& project_root, std::string_view arm) {
  const std::filesystem::path arms = project_root / ".orv" / "replay-arms";
  return Error(fmt::format("no arm named `{}` — add {}/{}.md", arm, arms.string(), arm));
}

}  // namespace orv::replay
