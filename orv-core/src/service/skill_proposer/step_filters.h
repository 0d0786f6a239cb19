// Small rules on recorded tool calls shared by the proposal paths: which
// calls are script-like or replayable, which run of a group of similar runs
// stands for it, how topic arguments are marked, and turning drafted step
// objects back into steps. None of them reads or writes anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skill_proposer/slot_argument.h"
#include "skill_proposer/trajectories.h"
#include "util/json_instances.h"

namespace orv::skill_proposer {

// The servers whose calls are never replayed: "", "cli", "shell" and
// "gateway", compared exactly.
bool is_builtin_server(std::string_view server);
// A call that runs a script: server or tool (ASCII lower-cased) contains
// "script", or the tool is "run_command" or "bash".
bool is_script_like(const TrajectoryStep& step);
// The same rule under the name the per-turn offer uses.
bool is_script_step(const TrajectoryStep& step);
// A call a skill may replay: ok, not on a built-in server, not script-like.
bool is_replayable_step(const TrajectoryStep& step);
// The ok calls not on a built-in server, in order; script-like ones only
// when `allow_script`.
std::vector<const TrajectoryStep*> candidate_steps(std::span<const TrajectoryStep> steps,
                                                   bool allow_script);
// server + "." + tool + the compact JSON arguments of each script-like call,
// in order (ok and server are not looked at).
std::vector<std::string> script_step_labels(std::span<const TrajectoryStep> steps);
// How many calls are ok, not on a built-in server and hold no literal id in
// their arguments; script-like calls count.
std::size_t replayable_step_count(std::span<const TrajectoryStep> steps);
// The row (one of `positions`, which must not be empty) with the most
// replayable calls, the larger id among equals.
std::size_t best_representative(std::span<const MiningRow> rows,
                                std::span<const std::size_t> positions);
// The id of the row at each position, in the positions' order.
std::vector<std::int64_t> cluster_trajectory_ids(std::span<const MiningRow> rows,
                                                 std::span<const std::size_t> positions);
// Writes "{{TOPIC}}" over each text member of `args` named by a topic
// argument of this server and tool (other values stay); whether any was
// written. Arguments that are not an object are left alone.
bool mark_topic_arguments(nlohmann::json& args, std::string_view server, std::string_view tool,
                          std::span<const SlotArgument> topics);
// A step for each drafted step object: its "server" and "tool" texts ("" when
// missing or not texts), a copy of its "args" ({} when missing), ok.
std::vector<TrajectoryStep> steps_from_json(std::span<const nlohmann::json> steps);
// The calls of an automation's actions as "integration.tool" joined by " → "
// ("?" for a missing part); "summarize to the console" for none.
std::string describe_actions(std::span<const nlohmann::json> actions);
// A literal id copied from a result (a message, thread or record id): 10
// bytes or more of ASCII letters, digits, "-" and "_", at least one digit.
bool looks_like_id(std::string_view text);
// Whether any text in the value, at any depth, looks like a literal id
// (object member names are not tested).
bool args_have_literal_id(const nlohmann::json& v);
// The same rule under the name the per-turn offer uses.
bool carries_volatile_id(const nlohmann::json& v);
// The turn's tool signature under the name the per-turn offer uses: the
// sorted "server.tool" of its ok MCP calls without "_raw" or literal ids,
// each once.
std::vector<std::string> distinct_tool_calls(std::span<const TrajectoryStep> steps);

}  // namespace orv::skill_proposer
