// Folders to server roots.
#include "cli/servers/roots.h"

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "project/output.h"
#include "util/text.h"

namespace orv::cli::servers {

namespace fs = std::filesystem;

std::optional<db::ServerRootRow> root_from_dir(std::string_view folder) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(fs::path(folder), ec);
  if (ec) {
    project::print_error_text(fmt::format("⚠️  Skipping directory '{}': {}\n", folder, ec.message()));
    return std::nullopt;
  }
  return db::ServerRootRow{"file://" + util::path_text(canonical), std::string(folder)};
}

std::vector<db::ServerRootRow> roots_from_dirs(const std::vector<std::string>& folders) {
  std::vector<db::ServerRootRow> roots;
  for (const auto& folder : folders)
    if (auto root = root_from_dir(folder)) roots.push_back(std::move(*root));
  return roots;
}

}  // namespace orv::cli::servers
