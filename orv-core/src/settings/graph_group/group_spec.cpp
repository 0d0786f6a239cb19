// The JSON of a group run's branches.
#include "graph_group/group_spec.h"

namespace orv::graph_group {

// Turns branch results into JSON for reporting. The objects keep insertion order, so the order of
// the assignments is the order of the keys in the output; results_json builds its list by calling
// branch_result_json on each branch.
nlohmann::ordered_json branch_result_json(const BranchResult& branch) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = branch.id;
  out["server"] = branch.server;
  out["tool"] = branch.tool;
  out["state"] = std::string(name_of(branch.state));
  out["elapsed_ms"] = branch.elapsed_ms;
  out["lane_wait_ms"] = branch.lane_wait_ms;
  // The stored value is a plain json, whose object keys are sorted, so {"b":1,"a":[true]} comes
  // out with "a" first.
  if (branch.result) out["result"] = nlohmann::ordered_json(*branch.result);
  if (branch.error) out["error"] = *branch.error;
  if (branch.on_fail) out["on_fail"] = *branch.on_fail;
  return out;
}

nlohmann::ordered_json results_json(const std::vector<BranchResult>& branches) {
  // Made an array explicitly, so that no branches gives [] and not null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const BranchResult& branch : branches) list.push_back(branch_result_json(branch));
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["results"] = std::move(list);
  return out;
}

}  // namespace orv::graph_group
