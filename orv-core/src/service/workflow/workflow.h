// Skill workflows between turns: the records of a workflow's menus, the
// inline action blocks a skill's text carries, and the two state files of
// `.orv/workspace` below the current working folder that let a bare number
// typed on the next turn pick an option.
//
// What is here is the part the brain loader needs: the records and their
// files, both block parsers, moving a multi-phase state from one stopping
// point to the next, and the menu text. Running an option's steps is not
// part of this build (run_workflow says so), and no skills folders are
// searched yet (find_actions_file finds nothing).
//
// The functions keep no state of their own and are safe to call from any
// thread; the state files themselves are not locked (the last writer wins,
// whole, since each save replaces its file through a rename).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/error.h"
#include "util/json_instances.h"

namespace orv::db {
class Database;
}
namespace orv::connection_pool {
class ConnectionPool;
}

namespace orv::workflow {

using Variables = std::map<std::string, std::string>;

// One option of a stopping point (or one phase of a numbered-block
// workflow). `steps` are the step objects as written; `go_to` is the `id`
// of the stopping point the workflow continues at (JSON key "goto").
struct WorkflowOption {
  std::string label;
  Variables vars;
  std::vector<nlohmann::json> steps;
  std::optional<std::int32_t> go_to;
  bool operator==(const WorkflowOption&) const = default;
};

// Option key ("1", "2", ...) to option.
using Options = std::map<std::string, WorkflowOption>;

// A pause of a workflow where the person picks one of the options.
struct StoppingPoint {
  std::int32_t id = 0;
  std::string title;
  Options options;
  bool operator==(const StoppingPoint&) const = default;
};

// The single-phase state: one menu. File `.orv/workspace/workflow_state.json`.
struct WorkflowState {
  std::string skill_name;
  std::string topic;
  Options options;
  std::uint64_t created_at = 0;  // whole seconds since 1970 (UTC)

  // Stamped with the current time.
  static WorkflowState new_(std::string skill_name, std::string topic, Options options);
  // Writes the state as indented JSON, replacing an older file (temporary
  // file and rename, mode 0600; `.orv` is created 0700 when missing).
  Status save() const;
  bool operator==(const WorkflowState&) const = default;
};

// The multi-phase state: every stopping point and the one the person is at.
// File `.orv/workspace/workflow_multi_state.json`.
struct MultiPhaseState {
  std::string skill_name;
  std::string topic;
  std::vector<StoppingPoint> stopping_points;
  std::uint64_t current_phase = 0;
  Variables variables;
  std::uint64_t created_at = 0;

  // At phase 0 with no variables, stamped with the current time.
  static MultiPhaseState new_(std::string skill_name, std::string topic,
                              std::vector<StoppingPoint> stopping_points);
  // As WorkflowState::save.
  Status save() const;
  bool operator==(const MultiPhaseState&) const = default;
};

// The two files, below the current working folder.
std::filesystem::path workflow_state_path();
std::filesystem::path multi_phase_state_path();

// The saved state of each kind: none when no file exists, an error when the
// file cannot be read or does not hold the record.
Result<std::optional<WorkflowState>> load_workflow_state();
Result<std::optional<MultiPhaseState>> load_multi_phase_state();
// Delete the file of each kind; a missing file is no error, and none is
// reported.
void clear_workflow_state();
void clear_multi_phase_state();

// JSON forms of the records (also what the state files hold).
nlohmann::json to_json(const WorkflowOption& option);
nlohmann::json to_json(const StoppingPoint& point);
nlohmann::json to_json(const WorkflowState& state);
nlohmann::json to_json(const MultiPhaseState& state);
Result<WorkflowOption> option_from_json(const nlohmann::json& value);
Result<StoppingPoint> stopping_point_from_json(const nlohmann::json& value);
Result<WorkflowState> workflow_state_from_json(const nlohmann::json& value);
Result<MultiPhaseState> multi_phase_state_from_json(const nlohmann::json& value);

// The stopping points of a skill's `actions.json`. This build has no skills
// registry to search, so it finds no file: always none.
std::optional<std::vector<StoppingPoint>> find_actions_file(std::string_view skill_name,
                                                            db::Database& db);

// The stopping points of the first `<!-- AGENT_ACTIONS: {...} -->` block of
// `text` whose JSON reads and holds at least one stopping point; none
// otherwise (unreadable blocks are passed over silently).
std::optional<std::vector<StoppingPoint>> parse_agent_actions(std::string_view text);

// The options of the numbered blocks `<!-- AGENT_ACTIONS_<n>: {...} -->`,
// keyed by the digits as written; a later block of the same key replaces an
// earlier one, an option without steps is dropped, and a block that does
// not read is reported on standard error and skipped. None when no option
// remains.
std::optional<Options> parse_numbered_agent_actions(std::string_view text);

// Every "{{name}}" whose name the variables hold, replaced by its value.
std::string expand_placeholders(std::string_view text, const Variables& variables);

// The stopping point at the state's current phase with the variables filled
// into its title and its options' labels; none past the last point.
std::optional<StoppingPoint> resolve_current_step(const MultiPhaseState& state);

// The menu: "\n## <title>\n\n" and one "<key>. <label>\n" per option,
// ordered by the key's value as an unsigned 32-bit number (non-numbers
// count as 999).
std::string format_variables(std::string_view title, const Options& options);

// What choosing at the current stopping point leads to.
struct ShowText {  // moved to a stopping point without steps to run: its menu
  std::string text;
};
struct RunSteps {  // the chosen option has steps; run them, then go to next_phase
  WorkflowOption option;
  std::uint64_t next_phase = 0;
};
struct Finished {};  // no stopping point at the current phase, or moved past the last
struct NotFound {};  // no option of the current stopping point matches
using GotoOutcome = std::variant<ShowText, RunSteps, Finished, NotFound>;

// Applies `choice` to the state (changed only when an option is found:
// its vars and "SELECTED_LABEL" join the variables; the phase moves for
// ShowText and Finished).
GotoOutcome goto_stopping_point(MultiPhaseState& state, std::string_view choice);

// Runs workflow steps. Not part of this build: always the error
// "workflow steps are not available in this build".
Result<std::string> run_workflow(const std::vector<nlohmann::json>& steps,
                                 connection_pool::ConnectionPool* pool, db::Database& db,
                                 const Variables& variables);

// The display form of a workflow run's output text.
std::string render_step_result(std::string_view output);

}  // namespace orv::workflow
