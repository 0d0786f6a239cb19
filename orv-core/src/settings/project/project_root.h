// Finding the project folder, once per run.
//
// One rule names the folder (channel/root_rule.h, shared with orv-hook):
// ORV_PROJECT_PATH, else the program's folder when it is an install (it
// holds orv-core.db or .orv/), else the nearest marked folder walking up
// from the working folder, else the working folder. The run sequence
// applies it at start-up and settles the answer for the whole process, so
// that every later look-up (`resolve_project_root`) gives the same folder
// even when a loaded .env sets ORV_PROJECT_PATH afterwards.
// `resolve_install_root` prefers a working folder that looks like an
// install and otherwise is that root.
//
// The settled root is a set-once process-wide value; the functions are safe
// from any thread.
#pragma once

#include <filesystem>

#include "project/root.h"
#include "util/error.h"

namespace orv::project {

// True when the folder holds one of the markers: an `orv-core.exe` entry, a
// `.orv` folder, an `orv-core.db` entry or a `.node` folder. A file named
// `orv-core` is none. An empty path is never a project root.
bool is_project_root(const std::filesystem::path& folder);

// The start-up look-up, by the one rule with `exe` as the running program.
// A named folder is taken silently; a setting that names no folder, and a
// fall-back to the working folder, are each said in one line on standard
// error. Fails only when the rule falls back to a working folder that
// cannot be read.
Result<std::filesystem::path> runner_project_root(const std::filesystem::path& exe);

// Makes `root` the answer of every later `resolve_project_root` in this
// process. The first call wins; later ones are ignored.
void settle_run_root(const Root& root);

// The settled root; before one is settled, the rule applied afresh, with a
// warning line on standard error for a named folder without markers, for a
// setting that names no folder and for the fall-back. Never fails.
std::filesystem::path resolve_project_root();

// A working folder holding `MCP-servers/` and either `orv-core.exe` or a
// `.orv` folder, unless ORV_PROJECT_PATH is set; else resolve_project_root.
std::filesystem::path resolve_install_root();

}  // namespace orv::project
