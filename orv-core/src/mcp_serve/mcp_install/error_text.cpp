// The wording of this module's context messages.
#include "mcp_install/error_text.h"

#include <fmt/format.h>

#include "util/text.h"

namespace orv::mcp_install {

// Builds the two context messages from a path turned into text by util::path_text, without opening
// the file the path names.
std::string not_valid_json(const std::filesystem::path& path) {
  return fmt::format(
      "{} is not valid JSON \u2014 refusing to overwrite it. Fix or move it, then re-run.",
      util::path_text(path));
}

std::string not_valid_yaml(const std::filesystem::path& path) {
  return util::path_text(path) + " is not valid YAML";
}

}  // namespace orv::mcp_install
