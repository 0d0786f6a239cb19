// Running the built orv-core in a temporary project folder, for the
// end-to-end tests.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace orv::testing {

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::optional<std::filesystem::path> cwd{};
  // Variables set for the child; a nullopt value removes the variable.
  std::vector<std::pair<std::string, std::optional<std::string>>> env{};
  std::string input{};
  // The program to run instead of the built orv-core (a link to it, say).
  std::optional<std::filesystem::path> program{};
};

// The built binary.
std::filesystem::path orv_core_binary();

// Runs orv-core with `args`. The child's environment is this process's with
// every ORV_ variable and DEBUG removed, ORV_MAX_PROCESSES raised so that
// tests running side by side never trip the process guard, then
// `options.env` applied.
RunResult run_orv(const std::vector<std::string>& args, const RunOptions& options = {});

// Options that run orv-core inside the project folder `dir`: the working
// folder, ORV_PROJECT_PATH and HOME all point at it, and XDG_CONFIG_HOME is
// removed.
RunOptions in_project(const std::filesystem::path& dir);

}  // namespace orv::testing
