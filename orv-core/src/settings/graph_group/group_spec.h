// One parallel group of tool calls and its steps, as the group text of
// `call-group` gives them: a GroupSpec object, or a bare array of GroupStep.
// Only the reading of the records lives here; what `on_fail`, `width` and a
// missing `timeout_ms` mean is the group runner's. Read and written with
// config::json_record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_instances.h"

namespace orv::graph_group {

struct GroupStep {
  static constexpr std::string_view kName = "GroupStep";
  static constexpr bool kStrictArray = true;
  std::optional<std::string> id;
  std::string server;
  std::string tool;
  nlohmann::json args;  // any value, null when absent
  std::optional<std::string> on_fail;
  std::optional<std::uint64_t> timeout_ms;
  void fields(auto& f) {
    f("id", id);
    f.required("server", server);
    f.required("tool", tool);
    f("args", args);
    f("on_fail", on_fail);
    f("timeout_ms", timeout_ms);
  }
  friend bool operator==(const GroupStep&, const GroupStep&) = default;
};

struct GroupSpec {
  static constexpr std::string_view kName = "GroupSpec";
  static constexpr bool kStrictArray = true;
  std::optional<std::string> group;
  std::optional<std::size_t> width;
  std::vector<GroupStep> steps;
  void fields(auto& f) {
    f("group", group);
    f.usize("width", width);
    f.required("steps", steps);
  }
  friend bool operator==(const GroupSpec&, const GroupSpec&) = default;
};

}  // namespace orv::graph_group
