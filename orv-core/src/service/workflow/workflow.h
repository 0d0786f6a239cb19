// Skill workflows between turns: the records of a workflow's menus and
// steps (read from JSON text with the place of any error, written back in
// their declared key order), where a skill's workflow is found
// (`actions.json` in the skills folders, else the blocks of its text), the
// two state files in the project root's `.orv/workspace/` that let a bare
// number typed on the next turn pick an option, the moves from one stopping
// point to the next, the menu text and the rendering of a run's results.
// Running the steps is the runner's (workflow_run/runner.h).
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

namespace orv::workflow {

using Variables = std::map<std::string, std::string>;

// One option of a stopping point (or one phase of a numbered-block
// workflow). `go_to` is the `id` of the stopping point the workflow
// continues at (JSON key "goto").
//
// `steps` holds each step as the step record reads it: a JSON object with
// the sixteen keys "server", "tool", "args", "loop", "capture",
// "stream_progress", "id", "kind", "parallel_group", "depends_on",
// "on_fail", "timeout_ms", "in", "mode", "min_success", "on_partial"
// (null for a field without a value; "stream_progress" true or false), plus
// "stop_if_empty": true when the step asked for it. Keys the record does
// not know are gone. Steps built by code may be any objects; they are
// written back through the same record where they read as one.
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

// One executed step of a run: the tool's result ({"error": ...} for a
// failed call) and the call's time.
struct StepResult {
  std::string server;
  std::string tool;
  nlohmann::json result;
  std::uint64_t duration_ms = 0;
};

// The state files live in `<root>/.orv/workspace/`; an empty root is the
// project root (project::resolve_project_root).

// The single-phase state: one menu. File `workflow_state.json`.
struct WorkflowState {
  std::string skill_name;
  std::string topic;
  Options options;
  std::uint64_t created_at = 0;  // whole seconds since 1970 (UTC)

  // Stamped with the current time.
  static WorkflowState new_(std::string skill_name, std::string topic, Options options);
  // Writes the state as indented JSON, replacing an older file (temporary
  // file and rename, mode 0600; `.orv` is created 0700 when missing).
  Status save(const std::filesystem::path& root = {}) const;
  bool operator==(const WorkflowState&) const = default;
};

// The multi-phase state: every stopping point and the one the person is at.
// File `workflow_multi_state.json`.
struct MultiPhaseState {
  std::string skill_name;
  std::string topic;
  std::vector<StoppingPoint> stopping_points;
  std::uint64_t current_phase = 0;
  Variables variables;
  std::uint64_t created_at = 0;

  // At phase 0 with the variables {"TOPIC": topic}, stamped with the
  // current time.
  static MultiPhaseState new_(std::string skill_name, std::string topic,
                              std::vector<StoppingPoint> stopping_points);
  // As WorkflowState::save; a successful save also removes the single-phase
  // file (errors ignored).
  Status save(const std::filesystem::path& root = {}) const;
  bool operator==(const MultiPhaseState&) const = default;
};

// A state older than this many seconds (or stamped in the future) is gone.
inline constexpr std::uint64_t kStateLifetimeSeconds = 3600;

std::filesystem::path workflow_state_path(const std::filesystem::path& root = {});
std::filesystem::path multi_phase_state_path(const std::filesystem::path& root = {});

// The saved state of each kind: none when no file exists or the state has
// expired (its file is then removed), an error when the file cannot be read
// or does not hold the record (the file stays).
Result<std::optional<WorkflowState>> load_workflow_state(const std::filesystem::path& root = {});
Result<std::optional<MultiPhaseState>> load_multi_phase_state(
    const std::filesystem::path& root = {});
// Delete the file of each kind; a missing file is no error, and none is
// reported.
void clear_workflow_state(const std::filesystem::path& root = {});
void clear_multi_phase_state(const std::filesystem::path& root = {});

// Reading the records from JSON text: exactly one value, white space
// around it allowed. Errors read "missing field `steps`", "duplicate field
// `id`", "invalid type: null, expected a boolean", "invalid value: -1,
// expected u64", "trailing characters", "recursion limit exceeded" or the
// reader's message for broken JSON, each followed by " at line L column C".
Result<std::vector<StoppingPoint>> read_actions_file(std::string_view text);  // an ActionsFile
Result<std::vector<StoppingPoint>> read_unified(std::string_view text);       // an AGENT_ACTIONS block
Result<WorkflowOption> read_option(std::string_view text);  // a numbered block
Result<nlohmann::json> read_step(std::string_view text);    // one step, in the form of `steps`
Result<WorkflowState> read_workflow_state(std::string_view text);
Result<MultiPhaseState> read_multi_phase_state(std::string_view text);

// The written forms: pretty-printed with two spaces, keys in declaration
// order (every step with all sixteen keys).
nlohmann::ordered_json to_json(const WorkflowOption& option);
nlohmann::ordered_json to_json(const StoppingPoint& point);
nlohmann::ordered_json to_json(const WorkflowState& state);
nlohmann::ordered_json to_json(const MultiPhaseState& state);
nlohmann::ordered_json step_json(const nlohmann::json& step);
std::string to_text(const WorkflowState& state);
std::string to_text(const MultiPhaseState& state);

// --- Finding a skill's workflow (nothing here writes) ---------------------

// The stopping points of the first `actions.json` that load_actions_file
// accepts, trying in turn: the folder of the skill's registered file (its
// active registry row), `<skills>/<folder>/<skill>/` for the folders
// orv-core, my-skills, community, templates, agents, catalog, installed,
// then `<skills>/agents/<team>/<skill>/` for each directory of
// `<skills>/agents`. `<skills>` is skills_registry::skills_dir().
std::optional<std::vector<StoppingPoint>> find_actions_file(std::string_view skill_name,
                                                            db::Database& db);
// The search with the skills folder given.
std::optional<std::vector<StoppingPoint>> find_actions_file(std::string_view skill_name,
                                                            db::Database& db,
                                                            const std::filesystem::path& skills);

// The non-empty stopping points of one `actions.json`; none when it cannot
// be read (silently), does not read ("[Workflow] failed to parse
// actions.json from {path}: {error}" on standard error) or has none.
// Success prints "[Workflow] loaded actions.json from {path} ({n} stopping
// points)".
std::optional<std::vector<StoppingPoint>> load_actions_file(const std::filesystem::path& path);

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

// --- Moving through a workflow --------------------------------------------

// Every "{{name}}" (Unicode word characters) whose name the variables hold,
// replaced by its value (substitute_vars of templates.h).
std::string expand_placeholders(std::string_view text, const Variables& variables);

// A copy of `options` whose labels have their placeholders filled in;
// vars, steps and goto copied unchanged.
Options expand_option_labels(const Options& options, const Variables& variables);

// The stopping point at the state's current phase with the variables filled
// into its title and its options' labels; none past the last point.
std::optional<StoppingPoint> resolve_current_step(const MultiPhaseState& state);

// The menu: "\n## <title>\n\n" and one "<key>. <label>\n" per option,
// ordered by the key's value as an unsigned 32-bit number (non-numbers
// count as 999).
std::string format_options(std::string_view title, const Options& options);

// What choosing at the current stopping point leads to.
struct Menu {  // moved to a stopping point without steps to run: its menu
  std::string text;
};
struct RunSteps {  // the chosen option has steps; run them, then go to next_phase
  WorkflowOption option;
  std::uint64_t next_phase = 0;
};
struct Finished {};  // no stopping point at the current phase, or moved past the last
struct NotFound {};  // no option of the current stopping point matches
using GotoOutcome = std::variant<Menu, RunSteps, Finished, NotFound>;

// Applies `choice` to the state (changed only when an option is found:
// its vars and "SELECTED_LABEL" join the variables; the phase moves for
// Menu and Finished).
GotoOutcome goto_stopping_point(MultiPhaseState& state, std::string_view choice);

// The "text" strings of the items of a result's "content" array whose
// "type" is "text", in order; none for anything else.
std::vector<std::string_view> content_texts(const nlohmann::json& content);

// A run's results as markdown: per result "### {server}::{tool} ({ms}ms)\n",
// the texts of its content (joined by "\n") or else its pretty JSON, and
// "\n\n". No results: the empty text.
std::string render_step_result(const std::vector<StepResult>& results);

}  // namespace orv::workflow
