// Home-folder expansion and the default workspace folder.
#include "config/home_paths.h"

#include <cstdlib>
#include <system_error>

#include "util/env.h"
#include "util/text.h"

namespace orv::config {
namespace fs = std::filesystem;

// Both path functions get the home folder from home_text, so an unset HOME and an empty one behave
// alike; workspace_dir expands its override through expand_home and otherwise probes two folders
// in order.
std::optional<std::string> home_text() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return util::to_valid_utf8(home);
}

std::string expand_home(std::string_view path) {
  if (!path.starts_with('~')) return std::string(path);
  std::string_view rest = path.substr(1);
  if (!rest.empty() && rest.front() != '/') return std::string(path);  // "~user", "~x": a name
  const auto home = home_text();
  if (!home) {
    if (!rest.empty()) rest.remove_prefix(1);
    return std::string(rest);
  }
  return *home + std::string(rest);
}

fs::path workspace_dir() {
  if (const auto root = env::get("ORV_MEMORY_ROOT")) return fs::path(expand_home(*root));
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  // Without a readable current folder the first candidate becomes the relative ".orv/workspace".
  if (ec) cwd.clear();
  const auto home = home_text();
  const fs::path in_cwd = cwd / ".orv" / "workspace";
  const fs::path in_home = fs::path(home ? *home : std::string(".")) / ".orv" / "workspace";
  for (const fs::path& candidate : {in_cwd, in_home}) {
    // The error_code overload does not throw; a lookup that fails counts as not existing, so the
    // next candidate is tried.
    if (fs::exists(candidate, ec)) return candidate;
  }
  return in_cwd;
}

}  // namespace orv::config
