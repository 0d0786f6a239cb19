// Checking the stack compositions of stacks.toml against the registries
// they compose: processes.toml (process names) and lanes.toml (lane names).
// Reads those two files afresh on each call; no shared state.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orv::stack_registry {

struct Registry;

// The problem texts, stack by stack in name order; empty when every stack
// is sound. A missing (or empty) processes.toml or lanes.toml switches off
// the comparison of that kind of name.
std::vector<std::string> validate(const std::filesystem::path& project_root,
                                  const Registry& registry);

// Lane names declared in lanes.toml text: every line that, without its
// leading white space, starts `name = "` or `name="` gives the text after
// the quote up to the next quote (or the end of the line).
std::vector<std::string> lane_names(std::string_view lanes_toml_text);

}  // namespace orv::stack_registry
