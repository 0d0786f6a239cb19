// Command-text resolution for MCP server children.
#include "project/command_path.h"

namespace orv::project {

std::filesystem::path resolve_relative_path(std::string_view command, const std::filesystem::path& base) {
  if (command.find_first_of("/\\") == std::string_view::npos) return std::filesystem::path(command);
  std::filesystem::path path(command);
  if (path.is_absolute()) return path;
  return base / path;
}

}  // namespace orv::project
