// The text table of the stack compositions, as `stacks` prints it. The
// problem list is validate()'s; no shared state.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "stack_registry/validate.h"

namespace orv::stack_registry {

struct Registry;

// One row per composition (name order): name, processes, lanes and exec
// world in columns of 13, 32 and 16; then, when validate() finds problems,
// an empty line, "! stacks disagree with the registries they compose:" and
// one "  - {problem}" line each. Every line ends with a line end.
std::string render_table(const std::filesystem::path& project_root, const Registry& registry,
                         const DeclaredProcesses& processes);

// The processes joined with ", " ("—" for none); a text over 31 bytes
// becomes its first 30 bytes (fewer, to end on a whole character) and "…".
std::string processes_column(const std::vector<std::string>& processes);

}  // namespace orv::stack_registry
