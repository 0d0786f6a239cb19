// The workflow records as JSON text: the step, option, stopping point and
// the two document roots, and the two state records. Each is read through
// a record declaration below (typed fields, positioned errors, unknown keys
// skipped) and handed out in the shapes of workflow.h.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "config/json_record.h"
#include "workflow/workflow.h"

namespace orv::workflow {
namespace {

namespace jr = ::orv::config::json_record;
using nlohmann::json;
using nlohmann::ordered_json;

// One step of an option. The optional members let a key without a value be told apart from one
// that is empty or zero.
struct StepRecord {
  static constexpr std::string_view kName = "WorkflowStep";
  static constexpr bool kTableOnly = true;
  std::optional<std::string> server;
  std::optional<std::string> tool;
  // A plain json, which is null until a value is read into it.
  json args;
  std::optional<json> loop;
  std::optional<Variables> capture;
  bool stream_progress = false;
  std::optional<std::string> id;
  std::optional<std::string> kind;
  std::optional<std::string> parallel_group;
  std::optional<std::vector<std::string>> depends_on;
  std::optional<std::string> on_fail;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::vector<std::string>> in;
  std::optional<std::string> mode;
  std::optional<std::uint64_t> min_success;
  std::optional<std::string> on_partial;
  // Drafted steps ask for the run to end when their capture finds nothing;
  // written only when set.
  bool stop_if_empty = false;
  // None of the keys is required. The same list serves reading and writing, and its order is the
  // order in which step_json writes the keys, so moving a line changes the output.
  void fields(auto& f) {
    f("server", server);
    f("tool", tool);
    f("args", args);
    f("loop", loop);
    f("capture", capture);
    f("stream_progress", stream_progress);
    f("id", id);
    f("kind", kind);
    f("parallel_group", parallel_group);
    f("depends_on", depends_on);
    f("on_fail", on_fail);
    f("timeout_ms", timeout_ms);
    f("in", in);
    f("mode", mode);
    f("min_success", min_success);
    f("on_partial", on_partial);
    f("stop_if_empty", stop_if_empty);
  }
};

struct OptionRecord {
  static constexpr std::string_view kName = "WorkflowOption";
  static constexpr bool kTableOnly = true;
  std::string label;
  Variables vars;
  std::vector<StepRecord> steps;
  // Named go_to because goto is a C++ keyword; the JSON key is still "goto".
  std::optional<std::int32_t> go_to;
  void fields(auto& f) {
    // An option must have a label and a steps list, while "vars" and "goto" may be left out.
    f.required("label", label);
    f("vars", vars);
    f.required("steps", steps);
    f("goto", go_to);
  }
};

// A point needs all three keys. Its options are keyed by text, and std::map keeps them sorted by
// that key, not in document order.
struct PointRecord {
  static constexpr std::string_view kName = "StoppingPoint";
  static constexpr bool kTableOnly = true;
  std::int32_t id = 0;
  std::string title;
  std::map<std::string, OptionRecord> options;
  void fields(auto& f) {
    f.required("id", id);
    f.required("title", title);
    f.required("options", options);
  }
};

// Both document roots have the same single field and differ only in their record name. The name is
// passed by reference, so it must be an object with static storage, as the two constants below
// are.
template <const std::string_view& Name>
struct RootRecord {
  static constexpr std::string_view kName = Name;
  static constexpr bool kTableOnly = true;
  std::vector<PointRecord> stopping_points;
  void fields(auto& f) { f.required("stopping_points", stopping_points); }
};
constexpr std::string_view kActionsFile = "ActionsFile";
constexpr std::string_view kUnified = "Unified";

// The state of a workflow with a single set of options, which stand at the top level without a
// stopping point around them. All four keys are required.
struct StateRecord {
  static constexpr std::string_view kName = "WorkflowState";
  static constexpr bool kTableOnly = true;
  std::string skill_name;
  std::string topic;
  std::map<std::string, OptionRecord> options;
  std::uint64_t created_at = 0;
  void fields(auto& f) {
    f.required("skill_name", skill_name);
    f.required("topic", topic);
    f.required("options", options);
    f.required("created_at", created_at);
  }
};

// The state of a workflow with several stopping points. All six keys are required, "variables"
// included, which to_json therefore writes even when there are none.
struct MultiRecord {
  static constexpr std::string_view kName = "MultiPhaseState";
  static constexpr bool kTableOnly = true;
  std::string skill_name;
  std::string topic;
  std::vector<PointRecord> stopping_points;
  std::uint64_t current_phase = 0;
  Variables variables;
  std::uint64_t created_at = 0;
  void fields(auto& f) {
    f.required("skill_name", skill_name);
    f.required("topic", topic);
    f.required("stopping_points", stopping_points);
    f.required("current_phase", current_phase);
    f.required("variables", variables);
    f.required("created_at", created_at);
  }
};

// --- Records to the shapes of workflow.h -------------------------------------

json step_of(const StepRecord& record) {
  // Gives the step in the form that WorkflowOption holds. The record writer puts out stop_if_empty
  // even when it is false, so it is erased here. The conversion to plain json sorts the keys by
  // name; step_json brings the record's order back when the step is written.
  ordered_json written = jr::to_json(record);
  if (!record.stop_if_empty) written.erase("stop_if_empty");
  return json(written);
}

// Consumes the record: label and vars are moved out, while each step is turned into a new json
// value by step_of.
WorkflowOption option_of(OptionRecord&& record) {
  WorkflowOption option{std::move(record.label), std::move(record.vars), {}, record.go_to};
  option.steps.reserve(record.steps.size());
  for (const StepRecord& step : record.steps) option.steps.push_back(step_of(step));
  return option;
}

// Only the records are moved. The keys of a map are const while it is walked, so they are copied.
Options options_of(std::map<std::string, OptionRecord>&& records) {
  Options out;
  for (auto& [key, record] : records) out.emplace(key, option_of(std::move(record)));
  return out;
}

// Keeps the points in document order. Ids are taken over as written and are not checked for gaps
// or duplicates.
std::vector<StoppingPoint> points_of(std::vector<PointRecord>&& records) {
  std::vector<StoppingPoint> out;
  out.reserve(records.size());
  for (PointRecord& record : records)
    out.push_back({record.id, std::move(record.title), options_of(std::move(record.options))});
  return out;
}

// The shared path of the readers below: parse the text into Record, pass an error on unchanged,
// otherwise let `make` turn the record into its workflow.h shape. The return type follows from
// what `make` returns, so each reader gives only the record and the conversion.
template <class Record, class Make>
auto read_as(std::string_view text, Make make) -> Result<decltype(make(std::declval<Record&&>()))> {
  auto record = jr::read_text<Record>(text);
  if (!record) return fail(record.error());
  return make(*std::move(record));
}

// --- Writing -----------------------------------------------------------------

ordered_json written(const Variables& variables) {
  // Starts as an object so that no variables are written as {} and not as null. The overload for
  // options does the same, and the one for points starts as an array to give [].
  ordered_json out = ordered_json::object();
  for (const auto& [name, value] : variables) out[name] = value;
  return out;
}

ordered_json written(const Options& options) {
  ordered_json out = ordered_json::object();
  for (const auto& [key, option] : options) out[key] = to_json(option);
  return out;
}

ordered_json written(const std::vector<StoppingPoint>& points) {
  ordered_json out = ordered_json::array();
  for (const auto& point : points) out.push_back(to_json(point));
  return out;
}

std::string pretty(const ordered_json& document) {
  // Indents by two and leaves non-ASCII text unescaped. With the `replace` handler, invalid UTF-8
  // in a title or variable becomes the replacement character; the default handler would throw.
  return document.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

Result<std::vector<StoppingPoint>> read_actions_file(std::string_view text) {
  return read_as<RootRecord<kActionsFile>>(
      text, [](RootRecord<kActionsFile>&& r) { return points_of(std::move(r.stopping_points)); });
}

// Takes the same shape as read_actions_file and converts it the same way; only the record name
// differs.
Result<std::vector<StoppingPoint>> read_unified(std::string_view text) {
  return read_as<RootRecord<kUnified>>(
      text, [](RootRecord<kUnified>&& r) { return points_of(std::move(r.stopping_points)); });
}

Result<WorkflowOption> read_option(std::string_view text) {
  return read_as<OptionRecord>(text, [](OptionRecord&& r) { return option_of(std::move(r)); });
}

// The step comes back with its keys normalized: those of the record are present, unknown ones are
// gone, and stop_if_empty appears only when true.
Result<json> read_step(std::string_view text) {
  return read_as<StepRecord>(text, [](StepRecord&& r) { return step_of(r); });
}

Result<WorkflowState> read_workflow_state(std::string_view text) {
  return read_as<StateRecord>(text, [](StateRecord&& r) {
    // The values are matched to the members of WorkflowState by position, so reordering that
    // struct means changing this line too.
    return WorkflowState{std::move(r.skill_name), std::move(r.topic), options_of(std::move(r.options)),
                         r.created_at};
  });
}

Result<MultiPhaseState> read_multi_phase_state(std::string_view text) {
  return read_as<MultiRecord>(text, [](MultiRecord&& r) {
    MultiPhaseState state;
    state.skill_name = std::move(r.skill_name);
    state.topic = std::move(r.topic);
    state.stopping_points = points_of(std::move(r.stopping_points));
    // Taken over as read; it is not compared with the number of stopping points here.
    state.current_phase = r.current_phase;
    state.variables = std::move(r.variables);
    state.created_at = r.created_at;
    return state;
  });
}

// A step that reads as the record is written through it (all sixteen keys in
// order); any other object is written as it is.
ordered_json step_json(const json& step) {
  auto record = jr::read_value<StepRecord>(step);
  // An object that does not fit the record keeps all its keys. One that fits is rebuilt from the
  // record and loses the keys the record does not know.
  if (!record) return ordered_json(step);
  ordered_json out = jr::to_json(*record);
  // The same rule as in step_of, so a false value is absent in memory and in the written text
  // alike.
  if (!record->stop_if_empty) out.erase("stop_if_empty");
  return out;
}

// Writes the keys in the order of OptionRecord. Each step goes through step_json again, because
// the json held by the option has its keys sorted.
ordered_json to_json(const WorkflowOption& option) {
  ordered_json out = ordered_json::object();
  out["label"] = option.label;
  out["vars"] = written(option.vars);
  ordered_json steps = ordered_json::array();
  for (const auto& step : option.steps) steps.push_back(step_json(step));
  out["steps"] = std::move(steps);
  // A missing goto is written as null, so the key is present in every option. Both branches are
  // spelled as ordered_json because the conditional needs one common type.
  out["goto"] = option.go_to ? ordered_json(*option.go_to) : ordered_json(nullptr);
  return out;
}

// These are the keys that PointRecord requires; dropping or renaming one would make the written
// text fail on reading.
ordered_json to_json(const StoppingPoint& point) {
  ordered_json out = ordered_json::object();
  out["id"] = point.id;
  out["title"] = point.title;
  out["options"] = written(point.options);
  return out;
}

// Must stay in step with the required keys of StateRecord, or read_workflow_state would refuse the
// saved text.
ordered_json to_json(const WorkflowState& state) {
  ordered_json out = ordered_json::object();
  out["skill_name"] = state.skill_name;
  out["topic"] = state.topic;
  out["options"] = written(state.options);
  out["created_at"] = state.created_at;
  return out;
}

// Pairs with MultiRecord in the same way. The points and variables go through the `written`
// overloads above, so the nested options and steps follow the rules of step_json.
ordered_json to_json(const MultiPhaseState& state) {
  ordered_json out = ordered_json::object();
  out["skill_name"] = state.skill_name;
  out["topic"] = state.topic;
  out["stopping_points"] = written(state.stopping_points);
  out["current_phase"] = state.current_phase;
  out["variables"] = written(state.variables);
  out["created_at"] = state.created_at;
  return out;
}

// Both state records are saved through pretty, so they share its indent and its handling of
// invalid UTF-8.
std::string to_text(const WorkflowState& state) { return pretty(to_json(state)); }
std::string to_text(const MultiPhaseState& state) { return pretty(to_json(state)); }

}  // namespace orv::workflow
