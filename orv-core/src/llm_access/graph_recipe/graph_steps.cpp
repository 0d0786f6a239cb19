// Queries over the compiled steps of a graph recipe.
#include "graph_recipe/graph_steps.h"

#include <string_view>

#include "graph_recipe/side_effects.h"
#include "util/json_instances.h"

namespace orv::graph_recipe {
namespace {

// The member's text, or nullptr when the step is no object or the member is
// missing or not a string.
const std::string* text_member(const nlohmann::json& step, const char* key) {
  if (!step.is_object()) return nullptr;
  const auto it = step.find(key);
  if (it == step.end() || !it->is_string()) return nullptr;
  // Points at the string inside the step, without a copy, so it is good only as long as that step
  // is neither changed nor destroyed.
  return it->get_ptr<const std::string*>();
}

bool has_member(const nlohmann::json& step, const char* key) {
  return step.is_object() && step.contains(key);
}

// Judges by the tool's name and ignores the "side_effecting" flag, which side_effect_labels goes
// by instead.
bool calls_side_effecting_tool(const nlohmann::json& step) {
  const std::string* tool = text_member(step, "tool");
  return tool != nullptr && is_side_effecting(*tool);
}

bool kind_is(const nlohmann::json& step, std::string_view kind) {
  const std::string* k = text_member(step, "kind");
  return k != nullptr && *k == kind;
}

}  // namespace

std::set<std::string> side_effecting_step_ids(const Steps& steps) {
  std::set<std::string> out;
  for (const nlohmann::json& step : steps) {
    const std::string* id = text_member(step, "id");
    // A side-effecting step without a text id cannot be reported here, though
    // side_effecting_groups may still report its group.
    if (id != nullptr && calls_side_effecting_tool(step)) out.insert(*id);
  }
  return out;
}

std::set<std::string> side_effecting_groups(const Steps& steps) {
  std::set<std::string> out;
  for (const nlohmann::json& step : steps) {
    const std::string* group = text_member(step, "parallel_group");
    // One such step is enough to put its whole group in the set; the read-only members beside it
    // are not looked at.
    if (group != nullptr && calls_side_effecting_tool(step)) out.insert(*group);
  }
  return out;
}

std::set<std::string> step_ids(const Steps& steps) {
  std::set<std::string> out;
  for (const nlohmann::json& step : steps)
    if (const std::string* id = text_member(step, "id")) out.insert(*id);
  return out;
}

Steps drop_steps_by_id(const Steps& steps, const std::set<std::string>& ids) {
  Steps out;
  for (const nlohmann::json& step : steps) {
    const std::string* id = text_member(step, "id");
    // The null test has to come first, as the second half reads through the pointer.
    if (id == nullptr || !ids.contains(*id)) out.push_back(step);
  }
  return out;
}

// The pointers lead into `steps`, so the caller must keep that vector alive and unchanged while
// using them. The same holds for grouped_steps and dependent_steps.
std::vector<const nlohmann::json*> verifier_steps(const Steps& steps) {
  std::vector<const nlohmann::json*> out;
  for (const nlohmann::json& step : steps)
    if (kind_is(step, "verifier")) out.push_back(&step);
  return out;
}

std::vector<const nlohmann::json*> grouped_steps(const Steps& steps) {
  std::vector<const nlohmann::json*> out;
  for (const nlohmann::json& step : steps)
    if (has_member(step, "parallel_group")) out.push_back(&step);
  return out;
}

// Verifiers are left out even when they have a "depends_on" member.
std::vector<const nlohmann::json*> dependent_steps(const Steps& steps) {
  std::vector<const nlohmann::json*> out;
  for (const nlohmann::json& step : steps)
    if (has_member(step, "depends_on") && !kind_is(step, "verifier")) out.push_back(&step);
  return out;
}

std::vector<std::string> side_effect_labels(const Steps& steps) {
  std::vector<std::string> out;
  for (const nlohmann::json& step : steps) {
    if (!step.is_object()) continue;
    const auto flag = step.find("side_effecting");
    // The type is tested before the value because get<bool>() throws on a member that is not a
    // boolean. A flag holding the text "true" is therefore skipped.
    if (flag == step.end() || !flag->is_boolean() || !flag->get<bool>()) continue;
    const std::string* server = text_member(step, "server");
    const std::string* tool = text_member(step, "tool");
    // The two bytes are "·" in UTF-8, so mail and send_email give "mail·send_email".
    out.push_back((server ? *server : std::string()) + "\xC2\xB7" + (tool ? *tool : std::string()));
  }
  return out;
}

}  // namespace orv::graph_recipe
