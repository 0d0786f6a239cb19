// One composition of stacks.toml as `service start --stack` and `service
// stop --stack` run it: the stack's own declaration together with what the
// file as a whole gets wrong, which blocks a start but not a stop.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "stack_registry/stack_registry.h"
#include "util/error.h"

namespace orv::service {

struct ResolvedStack {
  std::string name;
  stack_registry::StackSpec spec;
  // Every stack's disagreements with the registries, not only this one's.
  std::vector<std::string> problems;
};

// The stack `name` of `<root>/stacks.toml`. Errors: the file unusable
// (stack_registry::unusable_message), or "no stack `{name}` in stacks.toml
// — known: {names}" with every stack's name in name order.
Result<ResolvedStack> resolve_stack(const std::filesystem::path& project_root,
                                    std::string_view name);

}  // namespace orv::service
