// One parallel group of tool calls and its steps, as the group text of
// `call-group` gives them: a GroupSpec object, or a bare array of GroupStep;
// and the result of each branch of a run with the JSON that reports them.
// Only the records and their JSON live here; what `on_fail`, `width` and a
// missing `timeout_ms` mean is the group runner's. The specs are read and
// written with config::json_record.
#pragma once

#include <cstddef>
#include <array>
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

// How a branch ended; a timeout is also a failure to the counts.
enum class BranchState { Ok, Failed, Timeout };

// The spellings, in enumerator order.
constexpr std::array<std::string_view, 3> variant_names(BranchState) { return {"ok", "failed", "timeout"}; }
constexpr std::string_view enum_name(BranchState) { return "BranchState"; }
constexpr std::string_view name_of(BranchState s) { return variant_names(s)[static_cast<std::size_t>(s)]; }

// One branch of a run: its label, where it called, how it ended, the call's
// own time and the time it waited for its lane and a window slot (both in
// whole milliseconds), what the tool returned, the error and the step's
// `on_fail`, copied unchanged.
struct BranchResult {
  std::string id;
  std::string server;
  std::string tool;
  BranchState state = BranchState::Ok;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t lane_wait_ms = 0;
  std::optional<nlohmann::json> result;
  std::optional<std::string> error;
  std::optional<std::string> on_fail;
  friend bool operator==(const BranchResult&, const BranchResult&) = default;
};

// One object per branch with the keys "id", "server", "tool", "state",
// "elapsed_ms", "lane_wait_ms" in this order, then "result", "error" and
// "on_fail", each only when present (a present JSON null result is written).
nlohmann::ordered_json branch_result_json(const BranchResult& branch);

// {"results": [...]}: the branches in the order given.
nlohmann::ordered_json results_json(const std::vector<BranchResult>& branches);

}  // namespace orv::graph_group
