// Step filters and representative choice; see step_filters.h.
#include "skill_proposer/step_filters.h"

#include <tuple>

#include <fmt/format.h>

#include "skill_proposer/turn_match.h"
#include "util/text.h"

namespace orv::skill_proposer {

namespace {

using nlohmann::json;

// Gives back a reference into `object`, so the result must not be used after that object is
// changed or destroyed. A missing member, a value that isn't text or a non-object all give the
// shared empty string.
const std::string& text_member(const json& object, const char* name) {
  // Static because a reference to it leaves the function.
  static const std::string kNone;
  if (!object.is_object()) return kNone;
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get_ref<const std::string&>() : kNone;
}

}  // namespace

bool is_builtin_server(std::string_view server) {
  return server.empty() || server == "cli" || server == "shell" || server == "gateway";
}

// "script" may stand anywhere, so a tool called "JavaScript" counts, while "run_command" and
// "bash" must be the whole tool name: "bash_history" does not count.
bool is_script_like(const TrajectoryStep& step) {
  const std::string server = util::ascii_lower(step.server);
  const std::string tool = util::ascii_lower(step.tool);
  return server.contains("script") || tool.contains("script") || tool == "run_command" ||
         tool == "bash";
}

bool is_script_step(const TrajectoryStep& step) { return is_script_like(step); }

// Literal ids in the arguments are not looked at here, unlike in replayable_step_count, so the two
// can disagree about the same step.
bool is_replayable_step(const TrajectoryStep& step) {
  return step.ok && !is_builtin_server(step.server) && !is_script_like(step);
}

// The pointers refer to the caller's own steps. They are valid only while that storage lives and
// isn't reallocated.
std::vector<const TrajectoryStep*> candidate_steps(std::span<const TrajectoryStep> steps,
                                                   bool allow_script) {
  std::vector<const TrajectoryStep*> kept;
  for (const TrajectoryStep& step : steps)
    if (step.ok && !is_builtin_server(step.server) && (allow_script || !is_script_like(step)))
      kept.push_back(&step);
  return kept;
}

// Invalid UTF-8 in recorded arguments is replaced while dumping. With the default handler, dump
// would throw on it and one bad byte would lose all the labels.
std::vector<std::string> script_step_labels(std::span<const TrajectoryStep> steps) {
  std::vector<std::string> labels;
  for (const TrajectoryStep& step : steps)
    if (is_script_like(step))
      labels.push_back(fmt::format("{}.{}{}", step.server, step.tool,
                                   step.args.dump(-1, ' ', false, json::error_handler_t::replace)));
  return labels;
}

// Stricter than is_replayable_step on ids, looser on scripts: a get with the id "abc123def456"
// adds nothing, while a run_script with path "x" adds one.
std::size_t replayable_step_count(std::span<const TrajectoryStep> steps) {
  std::size_t count = 0;
  for (const TrajectoryStep& step : steps)
    if (step.ok && !is_builtin_server(step.server) && !args_have_literal_id(step.args)) ++count;
  return count;
}

std::size_t best_representative(std::span<const MiningRow> rows,
                                std::span<const std::size_t> positions) {
  // Guards front() and subspan(1), which are undefined on an empty span. The 0 is only a fallback
  // and need not be a valid row.
  if (positions.empty()) return 0;
  // Tuples compare the count first and the id only on equal counts. For (3, 10), (5, 11), (5, 12)
  // the choice moves to the second row and then to the third.
  const auto key = [&](std::size_t p) {
    return std::tuple{replayable_step_count(rows[p].steps), rows[p].id};
  };
  std::size_t chosen = positions.front();
  auto best = key(chosen);
  for (const std::size_t p : positions.subspan(1)) {
    // A later run wins ties: among equal counts the newer (larger id) one.
    if (auto k = key(p); !(k < best)) {
      chosen = p;
      best = k;
    }
  }
  return chosen;
}

std::vector<std::int64_t> cluster_trajectory_ids(std::span<const MiningRow> rows,
                                                 std::span<const std::size_t> positions) {
  std::vector<std::int64_t> ids;
  ids.reserve(positions.size());
  // Positions are used as indexes unchecked, so each must be below rows.size().
  for (const std::size_t p : positions) ids.push_back(rows[p].id);
  return ids;
}

bool mark_topic_arguments(json& args, std::string_view server, std::string_view tool,
                          std::span<const SlotArgument> topics) {
  if (!args.is_object() || topics.empty()) return false;
  bool marked = false;
  for (const SlotArgument& topic : topics) {
    if (topic.server != server || topic.tool != tool) continue;
    // Only top-level members are looked up; a text nested deeper under the same name is not
    // reached.
    const auto it = args.find(topic.arg);
    if (it == args.end() || !it->is_string()) continue;
    *it = "{{TOPIC}}";
    marked = true;
  }
  return marked;
}

std::vector<TrajectoryStep> steps_from_json(std::span<const json> steps) {
  std::vector<TrajectoryStep> out;
  out.reserve(steps.size());
  for (const json& value : steps) {
    // The remaining members keep their defaults, so a drafted "ok": false is not read.
    TrajectoryStep step{text_member(value, "server"), text_member(value, "tool")};
    if (value.is_object())
      if (const auto args = value.find("args"); args != value.end()) step.args = *args;
    // Entries that aren't objects still yield a step with empty names, so output and input match
    // position by position.
    out.push_back(std::move(step));
  }
  return out;
}

std::string describe_actions(std::span<const json> actions) {
  if (actions.empty()) return "summarize to the console";
  // The return type is spelled out because the two returns would otherwise deduce different types,
  // const char* and std::string.
  const auto part = [](const json& action, const char* name) -> std::string {
    if (!action.is_object()) return "?";
    const auto it = action.find(name);
    return it != action.end() && it->is_string() ? it->get<std::string>() : "?";
  };
  std::string text;
  for (const json& action : actions) {
    // After the first action the text holds at least ".", so this test finds the first one even
    // when its names are empty.
    if (!text.empty()) text += " → ";
    text += part(action, "integration") + "." + part(action, "tool");
  }
  return text;
}

// Length is counted in bytes, and exactly ten is enough: a date such as "2025-03-01" passes.
bool looks_like_id(std::string_view text) {
  if (text.size() < 10 || text.starts_with("{{")) return false;
  bool digit = false;
  for (const char c : text) {
    const bool is_digit = c >= '0' && c <= '9';
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // One byte outside the set settles it. The bytes of non-ASCII letters fall outside these
    // ranges too.
    if (!is_digit && !letter && c != '-' && c != '_') return false;
    digit = digit || is_digit;
  }
  return digit;
}

// Recurses through arrays and objects and stops at the first hit. Numbers, booleans, null and
// empty containers give false.
bool args_have_literal_id(const json& v) {
  if (v.is_string()) return looks_like_id(v.get_ref<const std::string&>());
  if (v.is_array() || v.is_object()) {
    for (const json& element : v)  // member values of an object, not its names
      if (args_have_literal_id(element)) return true;
  }
  return false;
}

bool carries_volatile_id(const json& v) { return args_have_literal_id(v); }

std::vector<std::string> distinct_tool_calls(std::span<const TrajectoryStep> steps) {
  return tool_signature(steps);
}

}  // namespace orv::skill_proposer
