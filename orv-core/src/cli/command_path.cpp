// Command-text resolution for child processes.
#include "cli/command_path.h"

namespace orv::cli {

std::string resolve_npx(std::string_view command) {
  // Only the exact text "npx" is replaced; "npx -y" comes back as given.
  if (command == "npx") return "./.node/npx";
  return std::string(command);
}

std::filesystem::path resolve_command_path(std::string_view command,
                                           const std::filesystem::path& base) {
  // A bare name is not joined to `base`. A backslash counts as a separator too, on every platform.
  if (command.find_first_of("/\\") == std::string_view::npos) return std::filesystem::path(command);
  const std::filesystem::path path(command);
  if (path.is_absolute()) return path;
  return base / path;
}

}  // namespace orv::cli
