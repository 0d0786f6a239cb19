// Cross-registry checks of the stack compositions.
#include "stack_registry/validate.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "stack_registry/stack_registry.h"
#include "util/file.h"

namespace orv::stack_registry {
namespace {

// Without a list there is nothing to compare with, so every name passes. A list that is present
// but empty would make every name unknown, so "none declared" has to arrive as nullopt.
bool known(const std::optional<std::vector<std::string>>& names, const std::string& name) {
  return !names || std::find(names->begin(), names->end(), name) != names->end();
}

}  // namespace

std::vector<std::string> lane_names(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a line end: find then gives npos, line takes all that is left, and
    // the emptied text ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const auto first = line.find_first_not_of(" \t\r\v\f");
    if (first == std::string_view::npos) continue;
    line.remove_prefix(first);
    for (std::string_view lead : {"name = \"", "name=\""}) {
      if (!line.starts_with(lead)) continue;
      const auto rest = line.substr(lead.size());
      // With no closing quote find gives npos and the rest of the line is taken: `name = "web`
      // yields web here, where name_value() yields nothing.
      names.emplace_back(rest.substr(0, rest.find('"')));
      break;
    }
  }
  return names;
}

std::vector<std::string> validate(const std::filesystem::path& project_root,
                                  const Registry& registry,
                                  const DeclaredProcesses& processes) {
  std::optional<std::vector<std::string>> lanes;
  if (const auto text = util::read_file(project_root / "lanes.toml")) {
    // A file without any name line leaves lanes unset; storing the empty list would report every
    // lane of every stack.
    if (auto names = lane_names(*text); !names.empty()) lanes = std::move(names);
  }

  std::vector<std::string> problems;
  for (const auto& [name, stack] : registry.stacks) {
    // Started processes are checked before optional ones, which fixes the order of the messages.
    // An unknown name found in both lists is reported twice.
    for (const auto* list : {&stack.processes, &stack.optional}) {
      for (const auto& process : *list) {
        if (known(processes, process)) continue;
        problems.push_back(fmt::format(
            "stack `{}` names process `{}`, which is not in processes.toml", name, process));
      }
    }
    if (stack.lanes_on && stack.lanes_off) {
      problems.push_back(fmt::format(
          "stack `{}` declares both lanes_on and lanes_off \u2014 one closed set or one open set, "
          "never both: they contradict each other about the same lane",
          name));
    }
    // Both sets are looked at even after the clash above, so unknown lanes in either are still
    // listed. The first dereference reaches the optional, the second its vector.
    for (const auto* list : {&stack.lanes_on, &stack.lanes_off}) {
      if (!*list) continue;
      for (const auto& lane : **list) {
        if (known(lanes, lane)) continue;
        problems.push_back(
            fmt::format("stack `{}` names lane `{}`, which is not in lanes.toml", name, lane));
      }
    }
    // An absent exec_world is an empty string and is reported too: a bare [stacks.a] gives two
    // problems, this one and the missing entrypoint.
    if (stack.exec_world != "local" && stack.exec_world != "lab") {
      problems.push_back(fmt::format("stack `{}` has exec_world `{}` \u2014 expected local or lab",
                                     name, stack.exec_world));
    }
    if (stack.entrypoints.empty()) {
      problems.push_back(fmt::format(
          "stack `{}` has no entrypoint \u2014 a composition nothing starts is a description, not "
          "a stack",
          name));
    }
  }
  return problems;
}

}  // namespace orv::stack_registry
