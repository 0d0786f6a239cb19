// The workspace folder search (shared with the memory settings) and the
// context block, which has no content yet.
#include "workspace_loader/workspace_loader.h"

#include "config/home_paths.h"

namespace orv::workspace_loader {

std::filesystem::path workspace_dir() { return config::workspace_dir(); }

Result<std::optional<std::string>> render_context(const std::filesystem::path& /*folder*/,
                                                  std::size_t /*per_file_limit*/,
                                                  std::size_t /*total_limit*/) {
  return std::optional<std::string>();
}

}  // namespace orv::workspace_loader
