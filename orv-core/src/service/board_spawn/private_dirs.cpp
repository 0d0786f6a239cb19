// Owner-only board folders (see private_dirs.h).
#include "board_spawn/private_dirs.h"

#include "util/private_dir.h"

namespace orv::board::spawn {

namespace fs = std::filesystem;

std::error_code create_private_dirs(const fs::path& root, const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  fs::path base;
  fs::path rest;
  const auto relative = dir.lexically_relative(root);
  // A first element of ".." means `dir` lies outside `root`: with root /p, /p/.orv/board gives
  // ".orv/board" and the walk starts at /p, while /q/x gives "../q/x" and the walk starts at "/".
  if (!relative.empty() && *relative.begin() != "..") {
    base = root;
    rest = relative;
  } else {
    base = dir.root_path();
    rest = dir.relative_path();
  }
  fs::path at = base;
  for (const auto& part : rest) {
    at /= part;
    if (part == "." || fs::is_directory(at, ec)) continue;
    // Stops at the first failure; folders already made stay.
    if (auto made = util::create_private_dir(at)) return made;
  }
  return {};
}

}  // namespace orv::board::spawn
