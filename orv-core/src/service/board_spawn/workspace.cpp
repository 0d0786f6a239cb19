// Resolving a task's workspace folder (see workspace.h).
#include "board_spawn/workspace.h"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>

#include "board_spawn/private_dirs.h"
#include "process/spawn.h"
#include "util/text.h"

namespace orv::board::spawn {

namespace fs = std::filesystem;

namespace {

Error fs_error(const std::string& message, const std::error_code& ec) { return Error(ec.message()).context(message); }

// `git <args>` in `root`, its output captured; the reason of a failure
// (the start error, or git's trimmed standard error), nothing on success.
std::optional<std::string> run_git(const fs::path& root, std::vector<std::string> args) {
  process::SpawnOptions options;
  options.argv = {"git"};
  for (auto& a : args) options.argv.push_back(std::move(a));
  options.cwd = root;
  options.in = process::Stdio::null;
  options.out = process::Stdio::pipe;
  options.err = process::Stdio::pipe;
  auto run = process::run(options);
  if (!run) return run.error().chain();
  if (run->status.success()) return std::nullopt;
  return std::string(util::trim(util::to_valid_utf8(run->err)));
}

Result<fs::path> scratch(const fs::path& root, const std::string& id, bool prefixed) {
  const fs::path folder = root / ".orv" / "board" / "workspaces" / id;
  if (auto ec = create_private_dirs(root, folder)) {
    if (prefixed) return fail(fs_error("mkdir scratch workspace " + folder.string(), ec));
    return fail(Error(ec.message()));
  }
  return folder;
}

Result<fs::path> worktree(const fs::path& root, const std::string& id) {
  const fs::path folder = root / ".orv" / "board" / "worktrees" / id;
  std::error_code ec;
  if (fs::symlink_status(folder, ec).type() != fs::file_type::not_found && !ec) return folder;
  // The worktrees folder is the board's own (0700); git makes the task's.
  (void)create_private_dirs(root, folder.parent_path());
  auto reason = run_git(root, {"worktree", "add", util::path_text(folder), "HEAD"});
  if (!reason) return folder;
  std::fprintf(stderr,
               "[board::spawn] warning: git worktree add failed for %s (%s), cleaning partial worktree + falling "
               "back to scratch\n",
               id.c_str(), reason->c_str());
  if (fs::symlink_status(folder, ec).type() != fs::file_type::not_found) {
    fs::remove_all(folder, ec);
    if (ec) {
      std::fprintf(stderr, "[board::spawn] warning: could not remove partial worktree %s: %s\n", folder.c_str(),
                   ec.message().c_str());
    }
  }
  (void)run_git(root, {"worktree", "prune"});
  return scratch(root, id, false);
}

Result<fs::path> given_dir(const std::string& value) {
  const fs::path dir = value.substr(4);
  if (!dir.is_absolute()) return fail("workspace dir must be absolute: " + value);
  std::error_code ec;
  const auto status = fs::status(dir, ec);
  if (ec || status.type() == fs::file_type::not_found) return fail("workspace dir does not exist: " + dir.string());
  if (status.type() != fs::file_type::directory) return fail("workspace dir is not a folder: " + dir.string());
  return dir;
}

}  // namespace

bool is_safe_task_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Result<fs::path> resolve_workspace(const Task& task, const fs::path& project_root) {
  if (!is_safe_task_id(task.id)) return fail("unsafe task id: " + task.id);
  const std::string& kind = task.workspace;
  if (kind == "scratch") return scratch(project_root, task.id, true);
  if (kind == "worktree") return worktree(project_root, task.id);
  if (kind.size() >= 5 && kind.starts_with("dir:/")) return given_dir(kind);
  return fail("unknown workspace kind: " + kind);
}

}  // namespace orv::board::spawn
