// The gateway's recorded tool trajectories as the proposer reads them: the
// step and carried-value parsers, and the readers that turn rows of the
// offer's, the miner's and the quality gate's selects into records.
// The readers work on statements the caller prepared on its own gateway
// connection; they step them and leave them reset.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json_instances.h"

namespace orv::sqlite {
class Statement;
}

namespace orv::skill_proposer {

// One recorded tool call of a turn.
struct TrajectoryStep {
  std::string server;  // "" when missing or not a text
  std::string tool;    // "" when missing or not a text
  nlohmann::json args = nlohmann::json::object();  // {} when missing
  bool ok = true;                                   // true unless a boolean says otherwise
  friend bool operator==(const TrajectoryStep&, const TrajectoryStep&) = default;
};

// A value the gateway carried into a turn from the previous one.
struct CarriedValue {
  std::string value;
  std::string server;
  std::string tool;
  std::string path;
  friend bool operator==(const CarriedValue&, const CarriedValue&) = default;
};

// One row of gateway_tool_trajectories as the per-turn offer reads it.
struct SkillTrajectory {
  std::int64_t id = 0;
  std::string conversation_id;
  std::string prompt_excerpt;
  std::vector<TrajectoryStep> steps;
  std::optional<std::int64_t> created_at;  // Unix seconds; absent when NULL or not a date
  std::optional<std::string> credited_from;
  std::optional<std::int64_t> prev_trajectory_id;
  std::vector<CarriedValue> carried_values;
};

// One row of the quality gate's select.
struct GateRow {
  std::string conversation_id;
  std::optional<std::string> source;  // the conversation's source, when known
  std::string prompt_excerpt;
  std::string created_at;
  std::string outcome;
  std::set<std::string> tools;  // "server.tool" of the ok MCP steps
};

// One row of the batch miner's select.
struct MiningRow {
  std::int64_t id = 0;
  std::string prompt_excerpt;
  std::vector<TrajectoryStep> steps;
  std::string steps_shape_hash;
  std::string conversation_id;
};

// The steps of a steps_json text; text that is not a JSON array gives none.
std::vector<TrajectoryStep> parse_steps_json(std::string_view text);
// The elements of a carried_values array whose value, server, tool and path
// are all texts, in order; anything else gives none.
std::vector<CarriedValue> parse_carried_values(std::string_view text);
// Adds "server.tool" of every ok step whose server is an MCP server (not
// empty, "cli", "shell" or "gateway").
void add_step_tool_names(std::span<const TrajectoryStep> steps, std::set<std::string>& names);

// The select head of the offer's eight columns, WHERE clause to follow;
// with `chain_columns` false (a gateway without them) the last two read NULL.
std::string trajectory_select_head(bool chain_columns);

// The current row of a statement over the offer's eight columns (id,
// conversation_id, prompt excerpt, steps_json, created_at in seconds,
// credited_from, prev_trajectory_id, carried_values). A column of the wrong
// type or a missing column is the row's error.
Result<SkillTrajectory> read_trajectory_row(const sqlite::Statement& st);
// Binds `id` to the offer's prepared this-turn statement and reads its row;
// no row is an error.
Result<SkillTrajectory> read_turn_trajectory(sqlite::Statement& st, std::int64_t id);
// Every row of a bound statement over the offer's columns, in order; the
// first unreadable row ends the list with its error.
Result<std::vector<SkillTrajectory>> collect_trajectories(sqlite::Statement& st);
// Every row of the miner's statement (id, prompt_excerpt, steps_json,
// steps_shape_hash, conversation_id); columns 1 to 4 must be text.
Result<std::vector<MiningRow>> collect_mining_rows(sqlite::Statement& st);
// Every row of the gate's statement (conversation_id, source, prompt excerpt,
// created_at, outcome, steps_json).
Result<std::vector<GateRow>> collect_gate_rows(sqlite::Statement& st);

}  // namespace orv::skill_proposer
