// Project-root look-ups over the shared rule.
#include "project/project_root.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "channel/root_rule.h"
#include "project/paths.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::project {

namespace fs = std::filesystem;

namespace {

// Works out which folder the process treats as its project root: it gathers the inputs, runs the
// shared channel::find_project_root rule, and turns the finding into warnings on standard error
// and a path. runner_project_root does this for a given program path and can fail. settle_run_root
// stores a root in one mutex-guarded cell, which resolve_project_root prefers over running the
// rule again. A look-up made before settling stores nothing, so a later one may differ if the
// environment or working folder has changed.
struct SettledRoot {
  std::mutex mutex;
  std::optional<fs::path> path;
};

SettledRoot& settled() {
  static SettledRoot cell;
  return cell;
}

void warn_ignored_setting(const channel::RootFinding& found) {
  if (found.setting_ignored)
    fmt::print(stderr, "[project-root] ORV_PROJECT_PATH={} is not a directory — ignoring it\n", found.setting);
}

void warn_fallback(const channel::RootFinding& found) {
  if (found.source != channel::RootFinding::Source::WorkingFolder) return;
  fmt::print(stderr,
             "[project-root] falling back to the working directory ({}) — it does not look like a orv install, "
             "so anything created here (databases, .orv/) will be invisible to the rest of the system. Set "
             "ORV_PROJECT_PATH to the install root. (DI-3)\n",
             util::path_text(found.root));
}

}  // namespace

bool is_project_root(const fs::path& folder) { return channel::is_project_root(folder); }

Result<fs::path> runner_project_root(const fs::path& exe) {
  channel::RootInputs inputs = channel::current_root_inputs();
  inputs.program = exe;
  const channel::RootFinding found = channel::find_project_root(inputs);
  warn_ignored_setting(found);
  // An empty working path means the rule had no folder to fall back to. The path is asked for
  // again just to obtain the system's error text; if that second call succeeds, ec is clear and
  // the fixed text stands in.
  if (found.source == channel::RootFinding::Source::WorkingFolder && inputs.working.empty()) {
    std::error_code ec;
    (void)fs::current_path(ec);
    return fail(Error(ec ? ec.message() : std::string("the working folder cannot be read")));
  }
  warn_fallback(found);
  return found.root;
}

void settle_run_root(const Root& root) {
  auto& cell = settled();
  std::lock_guard lock(cell.mutex);
  if (!cell.path) cell.path = root.path;
}

fs::path resolve_project_root() {
  {
    // The inner block releases the lock before the rule runs and prints. The path is copied out
    // while the lock is still held.
    auto& cell = settled();
    std::lock_guard lock(cell.mutex);
    if (cell.path) return *cell.path;
  }
  const channel::RootFinding found = channel::find_project_root(channel::current_root_inputs());
  if (found.source == channel::RootFinding::Source::Setting && found.setting_unmarked)
    fmt::print(stderr,
               "[project-root] ORV_PROJECT_PATH={} has no orv markers yet (no orv-core binary, no .orv/, no "
               "orv-core.db) — using it anyway because you named it. If that is not your install, this is "
               "where your data is about to go. (DI-3)\n",
               found.setting);
  warn_ignored_setting(found);
  warn_fallback(found);
  return found.root;
}

fs::path resolve_install_root() {
  auto setting = env::get("ORV_PROJECT_PATH");
  // A blank setting such as "   " trims to nothing and counts as unset. Any other value skips the
  // working-folder check below, even one that names no folder.
  if (setting && !util::trim(*setting).empty()) return resolve_project_root();
  fs::path cwd = cwd_or_dot();
  // This check comes before the settled root is consulted, so an install-like working folder wins
  // over it.
  if (channel::holds_installed_servers(cwd)) return cwd;
  return resolve_project_root();
}

}  // namespace orv::project
