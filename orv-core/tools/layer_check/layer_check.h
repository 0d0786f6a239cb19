// The include check of orv-core's layers: every source and header of
// orv-core/src/<layer>/<module>/ may include its own layer and the layers
// ranked below it, and the modules of one layer include each other in no
// circle. Built before any layer, so it uses the standard library only.
// Stateless; safe to call from several threads on different trees.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orv::layer_check {

struct Options {
  std::filesystem::path src;                     // orv-core/src: one folder per layer
  std::vector<std::string> layers;               // lowest first
  std::optional<std::filesystem::path> support;  // orv-core/tests/support
  std::optional<std::filesystem::path> stamp;    // touched when the tree holds
};

// The command-line arguments (without the program name) as options, or the
// reason they are refused.
std::expected<Options, std::string> parse_arguments(std::span<const std::string> args);

// Every problem of the tree, one "layering: " line each, in a fixed order:
// the folders first, then the includes by file and line, then the circles by
// layer. Empty when the tree holds to the layers. Touches nothing.
std::vector<std::string> find_problems(const Options& options);

struct Outcome {
  int status = 0;                  // 0 clean, 1 problems, 2 bad arguments
  std::vector<std::string> lines;  // for standard error
};

// The whole program: the problems and the closing count (status 1), a usage
// line (status 2), or nothing with the stamp touched (status 0).
Outcome run(std::span<const std::string> args);

}  // namespace orv::layer_check
