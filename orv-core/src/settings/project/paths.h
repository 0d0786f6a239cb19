// Routines that turn the process's situation into paths: the working folder
// with its fallbacks, this program's executable, the bench golden files, and
// the walk that lists a project's memory notes. They keep no state and only
// read the disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace orv::project {

// The current working folder, or "." when it cannot be read.
std::filesystem::path cwd_or_dot();

// The `--cwd` text when given (unchecked); else the working folder as text;
// nothing when that cannot be read.
std::optional<std::string> resolve_cwd_option(std::optional<std::string> cwd);

// This program's executable, or "./orv-core" when it cannot be determined.
std::filesystem::path resolve_self_executable();

// `golden` when given, else <root>/.orv/retrieval-golden.json.
std::filesystem::path default_golden_path(std::optional<std::filesystem::path> golden,
                                          const std::filesystem::path& root);

// `golden` when given, else <root>/.orv/inject-golden.json.
std::filesystem::path default_inject_golden_path(std::optional<std::filesystem::path> golden,
                                                 const std::filesystem::path& root);

// The first candidate that exists (its metadata can be read), or nothing.
std::optional<std::filesystem::path> first_existing_path(
    const std::vector<std::optional<std::filesystem::path>>& candidates);

// One memory note: its full path and its name relative to the project root
// ("memory/2025/notes.md").
struct MemoryFile {
  std::filesystem::path path;
  std::string relative;
  friend bool operator==(const MemoryFile&, const MemoryFile&) = default;
};

// The ".md" notes under <root>/memory, skipping folders named "archive";
// empty when there is no memory folder; the first file-system error fails
// the whole listing.
Result<std::vector<MemoryFile>> collect_memory_files(const std::filesystem::path& root);

// Appends the ".md" files under `dir` (recursively, "archive" folders
// skipped, file-system order) to `out`, named relative to `root`.
Status walk_files(const std::filesystem::path& dir, const std::filesystem::path& root,
                  std::vector<MemoryFile>& out);

}  // namespace orv::project
