// Project-root rules.
#include "project/project_root.h"

#include <unistd.h>

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "project/paths.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::project {

namespace fs = std::filesystem;

namespace {

// Does not follow links, so a dangling link still counts as an entry. A lookup error counts as
// absent.
bool exists_entry(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Follows links, unlike exists_entry: a link to a folder counts. An error gives false.
bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// ORV_PROJECT_PATH trimmed; blank counts as unset.
std::optional<std::string> project_path_setting() {
  auto v = env::get("ORV_PROJECT_PATH");
  if (!v) return std::nullopt;
  std::string trimmed(util::trim(*v));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// An empty path means HOME is unset, and the walk in resolve_project_root then has no home folder
// to stop at.
fs::path home_folder() {
  auto home = env::get("HOME");
  return home ? fs::path(*home) : fs::path();
}

}  // namespace

// The two dot-names must be folders, while the binary and database names count whatever kind of
// entry they are.
bool is_project_root(const fs::path& folder) {
  if (folder.empty()) return false;
  return exists_entry(folder / "orv-core.exe") || exists_entry(folder / "orv-core") ||
         is_folder(folder / ".orv") || exists_entry(folder / "orv-core.db") || is_folder(folder / ".node");
}

Result<fs::path> runner_project_root(const fs::path& exe) {
  if (exe.empty()) return fail("Could not determine project root from executable");
  if (auto setting = project_path_setting()) {
    fs::path named(*setting);
    if (is_folder(named)) return named;
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return fail(Error(ec.message()));
    fmt::print(stderr,
               "[qo] ORV_PROJECT_PATH points at {}, which is not a directory — using {} instead. Every database, "
               "socket and log below belongs to that directory, not the one you named.\n",
               *setting, util::path_text(cwd));
    // A setting that names no folder ends here: the executable's own location is not consulted.
    return cwd;
  }
  if (exe.generic_string().find("target/release") != std::string::npos) {
    // Three steps up drop the file name, "release" and "target": /src/app/target/release/orv-core
    // gives /src/app.
    fs::path root = exe.parent_path().parent_path().parent_path();
    // Too short a path is an error, not an empty root: for the relative target/release/orv-core,
    // "target" has no parent left.
    if (!exe.has_parent_path() || !exe.parent_path().has_parent_path() ||
        !exe.parent_path().parent_path().has_parent_path())
      return fail("Could not determine project root from executable");
    return root;
  }
  if (exists_entry(exe.parent_path() / "orv-core.db")) return exe.parent_path();
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return fail(Error(ec.message()));
  return cwd;
}

// Tries the named folder, then the executable's folder, then the working folder and its parents.
// The last resort is the working folder itself, so a path always comes back.
fs::path resolve_project_root() {
  if (auto setting = project_path_setting()) {
    fs::path named(*setting);
    if (is_folder(named)) {
      if (!is_project_root(named))
        fmt::print(stderr,
                   "[project-root] ORV_PROJECT_PATH={} has no orv markers yet (no orv-core binary, no .orv/, no "
                   "orv-core.db) — using it anyway because you named it. If that is not your install, this is "
                   "where your data is about to go. (DI-3)\n",
                   *setting);
      return named;
    }
    fmt::print(stderr, "[project-root] ORV_PROJECT_PATH={} is not a directory — ignoring it\n", *setting);
  }
  fs::path exe = resolve_self_executable();
  if (exe.is_absolute() && is_project_root(exe.parent_path())) return exe.parent_path();

  fs::path start = cwd_or_dot();
  fs::path home = home_folder();
  fs::path folder = start;
  // Thirteen folders are the starting one and twelve ancestors.
  for (int examined = 0; examined < 13; ++examined) {
    // Tested before the markers, so the home folder is not accepted by this walk even if it holds
    // a .orv folder.
    if (!home.empty() && folder == home) break;
    if (!folder.has_relative_path()) break;  // a file-system root is never accepted
    if (is_project_root(folder)) return folder;
    fs::path parent = folder.parent_path();
    if (parent == folder || parent.empty()) break;
    folder = parent;
  }
  fmt::print(stderr,
             "[project-root] falling back to the working directory ({}) — it does not look like a orv install, "
             "so anything created here (databases, .orv/) will be invisible to the rest of the system. Set "
             "ORV_PROJECT_PATH to the install root. (DI-3)\n",
             util::path_text(start));
  // Returns where the walk began, not the last folder it reached.
  return start;
}

fs::path resolve_install_root() {
  // A setting wins over the working folder. Even one that names no folder goes this way, so that
  // its warning is written.
  if (project_path_setting()) return resolve_project_root();
  fs::path cwd = cwd_or_dot();
  // Stricter than is_project_root: MCP-servers must be there too, and a database or .node folder
  // does not count as the second sign.
  if (is_folder(cwd / "MCP-servers") &&
      (exists_entry(cwd / "orv-core.exe") || exists_entry(cwd / "orv-core") || is_folder(cwd / ".orv")))
    return cwd;
  return resolve_project_root();
}

}  // namespace orv::project
