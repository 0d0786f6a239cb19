/*
 * Finds the skills folder by probing the file system afresh on each call, first under the working
 * folder and then near the executable, so the answer can change when the process changes its
 * working folder.
 */
#include "skills_registry/skills_folder.h"

#include <system_error>

#include "project/paths.h"

namespace orv::skills_registry {

namespace fs = std::filesystem;

namespace {

// Uses the error_code form so that a failed probe counts as absent instead of throwing; a plain
// file of that name also counts as present.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

}  // namespace

fs::path skills_dir() {
  std::error_code ec;
  const fs::path working = fs::current_path(ec);
  const bool have_working = !ec && !working.empty();
  if (have_working && entry_exists(working / "skills")) return working / "skills";
  const fs::path exe = project::resolve_self_executable();
  if (exe.has_parent_path()) {
    const fs::path exe_dir = exe.parent_path();
    if (entry_exists(exe_dir / "skills")) return exe_dir / "skills";
    if (exe_dir.has_parent_path() && entry_exists(exe_dir.parent_path() / "skills"))
      return exe_dir.parent_path() / "skills";
  }
  return have_working ? working / "skills" : fs::path(".") / "skills";
}

}  // namespace orv::skills_registry
