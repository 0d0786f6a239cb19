// `mem config`: where memory's settings come from, as five report lines
// (four when the running orv-core processes cannot be counted).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "util/error.h"

namespace orv::cli::mem {

// What the report shows.
struct ConfigFacts {
  std::optional<std::filesystem::path> config_path;  // memory.toml, when it exists
  std::string extraction_provider;
  std::filesystem::path workspace_root;
  std::filesystem::path memory_db;
  std::optional<std::size_t> active_processes;  // none: not countable here
};

// "config_path: …", "extraction_provider: …", "workspace_root: …",
// "memory_db: …" and, when counted, "active_processes: …", each ended by a
// line feed. Without memory.toml the first reads "(none — using defaults)".
std::string config_text(const ConfigFacts& facts);

// The lines `pgrep -x orv-core` prints (one per running process); none when
// pgrep cannot be run.
std::optional<std::size_t> count_running_cores();

// Loads memory.toml (defaults when it does not load; never an error) and
// prints the report for `memory_db` on standard output.
Status config(const std::filesystem::path& memory_db);

}  // namespace orv::cli::mem
