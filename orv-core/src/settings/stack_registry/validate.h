// Checking the stack compositions of stacks.toml against the registries
// they compose: the processes that processes.toml declares (named by the
// caller, which reads that file through process_registry) and lanes.toml
// (lane names, read afresh on each call). No shared state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::stack_registry {

struct Registry;

// The names of the declared processes; nothing when processes.toml is
// missing, unusable or declares none.
using DeclaredProcesses = std::optional<std::vector<std::string>>;

// The problem texts, stack by stack in name order; empty when every stack
// is sound. No declared processes, or a missing (or empty) lanes.toml,
// switches off the comparison of that kind of name.
std::vector<std::string> validate(const std::filesystem::path& project_root,
                                  const Registry& registry,
                                  const DeclaredProcesses& processes);

// Lane names declared in lanes.toml text: every line that, without its
// leading white space, starts `name = "` or `name="` gives the text after
// the quote up to the next quote (or the end of the line).
std::vector<std::string> lane_names(std::string_view lanes_toml_text);

}  // namespace orv::stack_registry
