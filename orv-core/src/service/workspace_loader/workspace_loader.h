// The workspace: the folder of the person's standing context files, and the
// block of their texts (MEMORY.md, then TOOLS.md, within a byte budget) that
// the assistants' session and prompt hooks, the brain loader and the daemon
// inject as the state of the workspace; and whether that context is frozen,
// which stops the renderers of those files.
//
// Reads the environment and the file system afresh on each call; writes
// nothing. Thread-safe while nothing changes the environment.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "util/error.h"

namespace orv::workspace_loader {

// What render_context renders: the folder whose files it reads, one file's
// budget and all files' budget together. Budgets count bytes of UTF-8 text;
// every caller passes the `[bootstrap]` defaults of memory.toml.
struct WorkspaceLoader {
  std::filesystem::path root;
  std::size_t max_chars_per_file = 20000;
  std::size_t total_max_chars = 24000;
};

// The workspace folder: ORV_MEMORY_ROOT ("~" expanded) when set, else the
// first existing `.orv/workspace` under the current folder and then the home
// folder, else the one under the current folder. Creates nothing; never
// fails.
std::filesystem::path workspace_dir();

// Why the context at `root` is frozen: "ORV_FREEZE_CONTEXT=1" when that
// variable is exactly "1", else ".frozen marker, since <mtime UTC>Z" when
// `root/.frozen` exists (file or folder), else none. Never fails.
std::optional<std::string> frozen_reason(const std::filesystem::path& root);

// The context block: a section per file (whole, cut to its budget with
// "... [truncated]", evicted by the total budget, or "[NAME: missing]"),
// the frozen banner, the pointer to AGENTS.md and the budget line; every
// section ends with a blank line. Cuts never split a character. A file that
// exists but cannot be read as UTF-8 text ends the render with that error.
Result<std::string> render_context(const WorkspaceLoader& loader);

}  // namespace orv::workspace_loader
