// The folder a board worker runs in: a scratch folder, a git worktree of the
// project (the scratch folder when git cannot make one) or an existing
// folder given by absolute path ("dir:/…").
#pragma once

#include <filesystem>
#include <string_view>

#include "board/board_records.h"
#include "util/error.h"

namespace orv::board::spawn {

// Whether a task id is one safe path segment: not empty, only ASCII
// letters, digits, "_" and "-".
bool is_safe_task_id(std::string_view id);

// The workspace of `task` under `project_root`:
//   "scratch"   <root>/.orv/board/workspaces/<id>, created (0700 folders).
//   "worktree"  <root>/.orv/board/worktrees/<id>, made by `git worktree add
//               <W> HEAD` unless it exists; on failure a warning on standard
//               error, the partial folder removed, `git worktree prune`, and
//               the scratch folder.
//   "dir:/P"    /P, which must be an existing folder.
// Fails with "unsafe task id: <id>" for an id that is not one safe segment,
// "workspace dir must be absolute: <value>", "workspace dir does not exist:
// <P>", "workspace dir is not a folder: <P>", "unknown workspace kind:
// <value>", or "mkdir scratch workspace <folder>" over the file-system error.
Result<std::filesystem::path> resolve_workspace(const Task& task, const std::filesystem::path& project_root);

}  // namespace orv::board::spawn
