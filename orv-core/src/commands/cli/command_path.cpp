// Command-text resolution for child processes.
#include "cli/command_path.h"

#include "project/command_path.h"

namespace orv::cli {

// Turns a command text into something to start: one function redirects the exact name npx to the
// bundled copy, the other leaves path resolution to the project library.
std::string resolve_npx(std::string_view command) {
  if (command == "npx") return "./.node/npx";
  return std::string(command);
}

std::filesystem::path resolve_command_path(std::string_view command,
                                           const std::filesystem::path& base) {
  return project::resolve_relative_path(command, base);
}

}  // namespace orv::cli
