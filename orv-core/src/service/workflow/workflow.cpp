// Workflow records, their state files, the inline action blocks and the
// moves between stopping points.
#include "workflow/workflow.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "project/output.h"
#include "project/state_folder.h"
#include "util/atomic_write.h"
#include "util/file.h"
#include "util/json.h"
#include "util/text.h"
#include "workflow/variable_order.h"

namespace orv::workflow {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kSingleBlock = "AGENT_ACTIONS:";
constexpr std::string_view kNumberedBlock = "AGENT_ACTIONS_";
constexpr unsigned kStateFileMode = 0600;

std::uint64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// --- Reading records -------------------------------------------------------

std::unexpected<Error> missing(std::string_view key) {
  return fail(fmt::format("missing field `{}`", key));
}
std::unexpected<Error> wrong_type(std::string_view key, const json& found, std::string_view wanted) {
  return fail(fmt::format("invalid type for `{}`: {}, expected {}", key, found.type_name(), wanted));
}

const json* member(const json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Result<std::string> required_text(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (!value) return missing(key);
  if (!value->is_string()) return wrong_type(key, *value, "a string");
  return value->get<std::string>();
}

Result<std::uint64_t> required_unsigned(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (!value) return missing(key);
  if (!value->is_number_unsigned()) {
    if (value->is_number_integer())
      return fail(fmt::format("invalid value: {} for `{}`, expected u64", value->dump(), key));
    return wrong_type(key, *value, "u64");
  }
  return value->get<std::uint64_t>();
}

Result<std::int32_t> int32_value(const json& value, std::string_view key) {
  if (!value.is_number_integer()) return wrong_type(key, value, "i32");
  const std::int64_t n = value.is_number_unsigned()
                             ? (value.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()
                                    ? std::numeric_limits<std::int64_t>::max()
                                    : static_cast<std::int64_t>(value.get<std::uint64_t>()))
                             : value.get<std::int64_t>();
  if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
    return fail(fmt::format("invalid value: {} for `{}`, expected i32", value.dump(), key));
  return static_cast<std::int32_t>(n);
}

// A map of texts; `required` says whether an absent key is an error (else
// it reads as an empty map). Null is a type error either way.
Result<Variables> text_map(const json& object, std::string_view key, bool required) {
  const json* value = member(object, key);
  if (!value) {
    if (required) return missing(key);
    return Variables{};
  }
  if (!value->is_object()) return wrong_type(key, *value, "a map");
  Variables out;
  for (const auto& [name, entry] : value->items()) {
    if (!entry.is_string()) return wrong_type(key, entry, "a string");
    out[name] = entry.get<std::string>();
  }
  return out;
}

Result<Options> options_from_json(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (!value) return missing(key);
  if (!value->is_object()) return wrong_type(key, *value, "a map");
  Options out;
  for (const auto& [name, entry] : value->items()) {
    auto option = option_from_json(entry);
    if (!option) return fail(option.error());
    out[name] = *std::move(option);
  }
  return out;
}

Result<std::vector<StoppingPoint>> stopping_points_from_json(const json& object) {
  const json* value = member(object, "stopping_points");
  if (!value) return missing("stopping_points");
  if (!value->is_array()) return wrong_type("stopping_points", *value, "a sequence");
  std::vector<StoppingPoint> out;
  for (const auto& entry : *value) {
    auto point = stopping_point_from_json(entry);
    if (!point) return fail(point.error());
    out.push_back(*std::move(point));
  }
  return out;
}

// --- Writing records -------------------------------------------------------

ordered_json ordered(const Variables& variables) {
  ordered_json out = ordered_json::object();
  for (const auto& [name, value] : variables) out[name] = value;
  return out;
}

ordered_json ordered(const WorkflowOption& option) {
  ordered_json out = ordered_json::object();
  out["label"] = option.label;
  out["vars"] = ordered(option.vars);
  ordered_json steps = ordered_json::array();
  for (const auto& step : option.steps) steps.push_back(ordered_json(step));
  out["steps"] = std::move(steps);
  out["goto"] = option.go_to ? ordered_json(*option.go_to) : ordered_json(nullptr);
  return out;
}

ordered_json ordered(const Options& options) {
  ordered_json out = ordered_json::object();
  for (const auto& [key, option] : options) out[key] = ordered(option);
  return out;
}

ordered_json ordered(const StoppingPoint& point) {
  ordered_json out = ordered_json::object();
  out["id"] = point.id;
  out["title"] = point.title;
  out["options"] = ordered(point.options);
  return out;
}

ordered_json ordered(const WorkflowState& state) {
  ordered_json out = ordered_json::object();
  out["skill_name"] = state.skill_name;
  out["topic"] = state.topic;
  out["options"] = ordered(state.options);
  out["created_at"] = state.created_at;
  return out;
}

ordered_json ordered(const MultiPhaseState& state) {
  ordered_json out = ordered_json::object();
  out["skill_name"] = state.skill_name;
  out["topic"] = state.topic;
  ordered_json points = ordered_json::array();
  for (const auto& point : state.stopping_points) points.push_back(ordered(point));
  out["stopping_points"] = std::move(points);
  out["current_phase"] = state.current_phase;
  out["variables"] = ordered(state.variables);
  out["created_at"] = state.created_at;
  return out;
}

// The state files are read by the next process; other users of the machine
// have no business reading a skill's topic, so the file is owner-only.
Status save_state(const fs::path& path, const ordered_json& document) {
  const fs::path folder = path.parent_path();
  const fs::path root = folder.parent_path().parent_path();
  if (auto ec = project::create_state_folder(root.empty() ? fs::path(".") : root); ec)
    return fail(Error(ec.message()).context("create " + util::path_text(folder.parent_path())));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(Error(ec.message()).context("create " + util::path_text(folder)));
  const std::string text = document.dump(2, ' ', false, ordered_json::error_handler_t::replace);
  return util::write_file_atomically(path, text, {.mode = kStateFileMode});
}

template <class Record, class Reader>
Result<std::optional<Record>> load_state(const fs::path& path, Reader read) {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return std::nullopt;
  auto text = util::read_file(path);
  if (!text) return fail(text.error().context("read " + util::path_text(path)));
  auto document = util::parse_json(*text);
  if (!document) return fail(document.error().context("parse " + util::path_text(path)));
  auto record = read(*document);
  if (!record) return fail(record.error().context("parse " + util::path_text(path)));
  return std::optional<Record>(*std::move(record));
}

// --- Blocks ------------------------------------------------------------------

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim_space(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

struct Block {
  std::string_view key;   // the digits of a numbered block; empty for the single one
  std::string_view body;  // trimmed
};

// Every comment "<!--", blanks, the marker, then a body up to the first
// following "-->", left to right without overlap. `numbered` selects the
// "AGENT_ACTIONS_<digits>:" marker, else "AGENT_ACTIONS:".
std::vector<Block> find_blocks(std::string_view text, bool numbered) {
  std::vector<Block> out;
  std::size_t pos = 0;
  while ((pos = text.find("<!--", pos)) != std::string_view::npos) {
    std::size_t at = pos + 4;
    while (at < text.size() && is_space(text[at])) ++at;
    std::string_view key;
    const std::string_view rest = text.substr(at);
    bool matched = false;
    if (!numbered && rest.starts_with(kSingleBlock)) {
      at += kSingleBlock.size();
      matched = true;
    } else if (numbered && rest.starts_with(kNumberedBlock)) {
      std::size_t digits = at + kNumberedBlock.size();
      std::size_t end = digits;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      if (end > digits && end < text.size() && text[end] == ':') {
        key = text.substr(digits, end - digits);
        at = end + 1;
        matched = true;
      }
    }
    if (!matched) {
      pos += 1;
      continue;
    }
    const std::size_t close = text.find("-->", at);
    if (close == std::string_view::npos) break;  // no later block can close either
    out.push_back({key, trim_space(text.substr(at, close - at))});
    pos = close + 3;
  }
  return out;
}

Options expand_labels(const Options& options, const Variables& variables) {
  Options out = options;
  for (auto& [key, option] : out) option.label = expand_placeholders(option.label, variables);
  return out;
}

}  // namespace

// --- Records -----------------------------------------------------------------

WorkflowState WorkflowState::new_(std::string skill_name, std::string topic, Options options) {
  return {std::move(skill_name), std::move(topic), std::move(options), now_seconds()};
}

MultiPhaseState MultiPhaseState::new_(std::string skill_name, std::string topic,
                                      std::vector<StoppingPoint> stopping_points) {
  MultiPhaseState state;
  state.skill_name = std::move(skill_name);
  state.topic = std::move(topic);
  state.stopping_points = std::move(stopping_points);
  state.created_at = now_seconds();
  return state;
}

fs::path workflow_state_path() { return fs::path(".orv") / "workspace" / "workflow_state.json"; }
fs::path multi_phase_state_path() {
  return fs::path(".orv") / "workspace" / "workflow_multi_state.json";
}

Status WorkflowState::save() const { return save_state(workflow_state_path(), ordered(*this)); }
Status MultiPhaseState::save() const { return save_state(multi_phase_state_path(), ordered(*this)); }

Result<std::optional<WorkflowState>> load_workflow_state() {
  return load_state<WorkflowState>(workflow_state_path(), workflow_state_from_json);
}
Result<std::optional<MultiPhaseState>> load_multi_phase_state() {
  return load_state<MultiPhaseState>(multi_phase_state_path(), multi_phase_state_from_json);
}

void clear_workflow_state() {
  std::error_code ec;
  fs::remove(workflow_state_path(), ec);
}
void clear_multi_phase_state() {
  std::error_code ec;
  fs::remove(multi_phase_state_path(), ec);
}

json to_json(const WorkflowOption& option) { return json(ordered(option)); }
json to_json(const StoppingPoint& point) { return json(ordered(point)); }
json to_json(const WorkflowState& state) { return json(ordered(state)); }
json to_json(const MultiPhaseState& state) { return json(ordered(state)); }

Result<WorkflowOption> option_from_json(const json& value) {
  if (!value.is_object()) return fail(fmt::format("invalid type: {}, expected struct WorkflowOption", value.type_name()));
  WorkflowOption option;
  auto label = required_text(value, "label");
  if (!label) return fail(label.error());
  option.label = *std::move(label);
  auto vars = text_map(value, "vars", false);
  if (!vars) return fail(vars.error());
  option.vars = *std::move(vars);
  const json* steps = member(value, "steps");
  if (!steps) return missing("steps");
  if (!steps->is_array()) return wrong_type("steps", *steps, "a sequence");
  for (const auto& step : *steps) {
    if (!step.is_object()) return fail(fmt::format("invalid type: {}, expected struct WorkflowStep", step.type_name()));
    option.steps.push_back(step);
  }
  if (const json* go_to = member(value, "goto"); go_to && !go_to->is_null()) {
    auto id = int32_value(*go_to, "goto");
    if (!id) return fail(id.error());
    option.go_to = *id;
  }
  return option;
}

Result<StoppingPoint> stopping_point_from_json(const json& value) {
  if (!value.is_object()) return fail(fmt::format("invalid type: {}, expected struct StoppingPoint", value.type_name()));
  StoppingPoint point;
  const json* id = member(value, "id");
  if (!id) return missing("id");
  auto number = int32_value(*id, "id");
  if (!number) return fail(number.error());
  point.id = *number;
  auto title = required_text(value, "title");
  if (!title) return fail(title.error());
  point.title = *std::move(title);
  auto options = options_from_json(value, "options");
  if (!options) return fail(options.error());
  point.options = *std::move(options);
  return point;
}

Result<WorkflowState> workflow_state_from_json(const json& value) {
  if (!value.is_object()) return fail(fmt::format("invalid type: {}, expected struct WorkflowState", value.type_name()));
  WorkflowState state;
  auto skill = required_text(value, "skill_name");
  if (!skill) return fail(skill.error());
  auto topic = required_text(value, "topic");
  if (!topic) return fail(topic.error());
  auto options = options_from_json(value, "options");
  if (!options) return fail(options.error());
  auto created = required_unsigned(value, "created_at");
  if (!created) return fail(created.error());
  return WorkflowState{*std::move(skill), *std::move(topic), *std::move(options), *created};
}

Result<MultiPhaseState> multi_phase_state_from_json(const json& value) {
  if (!value.is_object()) return fail(fmt::format("invalid type: {}, expected struct MultiPhaseState", value.type_name()));
  MultiPhaseState state;
  auto skill = required_text(value, "skill_name");
  if (!skill) return fail(skill.error());
  auto topic = required_text(value, "topic");
  if (!topic) return fail(topic.error());
  auto points = stopping_points_from_json(value);
  if (!points) return fail(points.error());
  auto phase = required_unsigned(value, "current_phase");
  if (!phase) return fail(phase.error());
  auto variables = text_map(value, "variables", true);
  if (!variables) return fail(variables.error());
  auto created = required_unsigned(value, "created_at");
  if (!created) return fail(created.error());
  state.skill_name = *std::move(skill);
  state.topic = *std::move(topic);
  state.stopping_points = *std::move(points);
  state.current_phase = *phase;
  state.variables = *std::move(variables);
  state.created_at = *created;
  return state;
}

// --- Sources -----------------------------------------------------------------

std::optional<std::vector<StoppingPoint>> find_actions_file(std::string_view, db::Database&) {
  return std::nullopt;
}

std::optional<std::vector<StoppingPoint>> parse_agent_actions(std::string_view text) {
  for (const Block& block : find_blocks(text, false)) {
    auto document = util::parse_json(block.body);
    if (!document || !document->is_object()) continue;
    auto points = stopping_points_from_json(*document);
    if (points && !points->empty()) return *std::move(points);
  }
  return std::nullopt;
}

std::optional<Options> parse_numbered_agent_actions(std::string_view text) {
  Options out;
  for (const Block& block : find_blocks(text, true)) {
    auto document = util::parse_json(block.body);
    Result<WorkflowOption> option =
        document ? option_from_json(*document) : Result<WorkflowOption>(fail(document.error()));
    if (!option) {
      project::print_error_text(fmt::format("[Workflow] failed to parse AGENT_ACTIONS_{}: {}\n",
                                            block.key, option.error().chain()));
      continue;
    }
    if (option->steps.empty()) continue;
    out.insert_or_assign(std::string(block.key), *std::move(option));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// --- Moving through a workflow -----------------------------------------------

std::string expand_placeholders(std::string_view text, const Variables& variables) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) break;
    std::size_t end = open + 2;
    // Word characters: ASCII letters, digits, "_", and any non-ASCII byte
    // (letters of other scripts arrive as UTF-8 sequences).
    while (end < text.size()) {
      const unsigned char c = static_cast<unsigned char>(text[end]);
      if (std::isalnum(c) || c == '_' || c >= 0x80) {
        ++end;
        continue;
      }
      break;
    }
    if (end > open + 2 && text.substr(end).starts_with("}}")) {
      const auto found = variables.find(std::string(text.substr(open + 2, end - open - 2)));
      if (found != variables.end()) {
        out.append(text.substr(pos, open - pos));
        out.append(found->second);
        pos = end + 2;
        continue;
      }
    }
    out.append(text.substr(pos, open + 1 - pos));
    pos = open + 1;
  }
  out.append(text.substr(pos));
  return out;
}

std::optional<StoppingPoint> resolve_current_step(const MultiPhaseState& state) {
  if (state.current_phase >= state.stopping_points.size()) return std::nullopt;
  StoppingPoint point = state.stopping_points[state.current_phase];
  point.title = expand_placeholders(point.title, state.variables);
  point.options = expand_labels(point.options, state.variables);
  return point;
}

std::string format_variables(std::string_view title, const Options& options) {
  std::vector<const Options::value_type*> order;
  for (const auto& entry : options) order.push_back(&entry);
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    return variable_order(a->first, b->first);
  });
  std::string out = fmt::format("\n## {}\n\n", title);
  for (const auto* entry : order) out += fmt::format("{}. {}\n", entry->first, entry->second.label);
  return out;
}

GotoOutcome goto_stopping_point(MultiPhaseState& state, std::string_view choice) {
  const std::uint64_t phase = state.current_phase;
  if (phase >= state.stopping_points.size()) return Finished{};
  const Options& options = state.stopping_points[phase].options;

  auto chosen = options.find(std::string(choice));
  if (chosen == options.end()) {
    const std::string lowered = util::to_lower(choice);
    chosen = std::find_if(options.begin(), options.end(), [&](const auto& entry) {
      return util::to_lower(entry.second.label).find(lowered) != std::string::npos ||
             lowered.find(entry.first) != std::string::npos;
    });
  }
  if (chosen == options.end()) return NotFound{};
  const std::string key = chosen->first;
  const WorkflowOption option = chosen->second;  // the state changes below

  project::print_error_text(fmt::format("[Workflow] phase {} option {}: {}\n", phase, key, option.label));
  for (const auto& [name, value] : option.vars) state.variables[name] = value;
  state.variables["SELECTED_LABEL"] = option.label;

  std::uint64_t next = phase + 1;
  if (option.go_to) {
    const auto target = std::find_if(state.stopping_points.begin(), state.stopping_points.end(),
                                     [&](const StoppingPoint& p) { return p.id == *option.go_to; });
    if (target != state.stopping_points.end()) {
      next = static_cast<std::uint64_t>(target - state.stopping_points.begin());
      project::print_error_text(fmt::format(
          "[Workflow] goto: jumping to stopping point id={} (phase {})\n", *option.go_to, next));
    } else {
      project::print_error_text(fmt::format(
          "[Workflow] goto: target id={} not found, advancing sequentially\n", *option.go_to));
    }
  }
  if (!option.steps.empty()) return RunSteps{option, next};

  state.current_phase = next;
  const auto point = resolve_current_step(state);
  if (!point) return Finished{};
  return ShowText{format_variables(point->title, point->options)};
}

Result<std::string> run_workflow(const std::vector<json>&, connection_pool::ConnectionPool*,
                                 db::Database&, const Variables&) {
  return fail("workflow steps are not available in this build");
}

std::string render_step_result(std::string_view output) { return std::string(output); }

}  // namespace orv::workflow
