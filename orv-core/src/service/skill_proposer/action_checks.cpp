// Checks of a skill's actions document; see action_checks.h.
#include "skill_proposer/action_checks.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "db/database.h"
#include "db/servers.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::skill_proposer {

namespace {

using nlohmann::json;

void append_all(const json& array, std::vector<json>& out) {
  for (const json& element : array) out.push_back(element);
}

// The member as a text, or nothing when it is missing or of another type.
const std::string* text_member(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// Object members come out in ascending byte order of their keys.
void append_keys(const json& value, const char* key, std::vector<std::string>& names) {
  const auto it = value.find(key);
  if (it == value.end() || !it->is_object()) return;
  for (auto member = it->begin(); member != it->end(); ++member) names.push_back(member.key());
}

}  // namespace

std::vector<json> collect_action_steps(const json& doc) {
  std::vector<json> steps;
  if (!doc.is_object()) return steps;
  if (const auto initial = doc.find("initial_steps"); initial != doc.end() && initial->is_array())
    append_all(*initial, steps);
  const auto points = doc.find("stopping_points");
  if (points == doc.end() || !points->is_array()) return steps;
  for (const json& point : *points) {
    if (!point.is_object()) continue;
    const auto options = point.find("options");
    if (options == point.end() || !options->is_object()) continue;
    for (const json& option : *options) {
      if (!option.is_object()) continue;
      const auto option_steps = option.find("steps");
      if (option_steps != option.end() && option_steps->is_array()) append_all(*option_steps, steps);
    }
  }
  return steps;
}

std::vector<std::string> step_server_tools(std::span<const json> steps,
                                           std::vector<std::string>& problems) {
  std::vector<std::string> pairs;
  for (const json& step : steps) {
    if (const auto* kind = text_member(step, "kind"); kind && *kind == "join") continue;
    const auto* server = text_member(step, "server");
    const auto* tool = text_member(step, "tool");
    if (server && tool && !server->empty() && !tool->empty()) {
      pairs.push_back(fmt::format("{}/{}", *server, *tool));
      continue;
    }
    // A step with a prompt of its own is a language-model step.
    const auto* prompt = text_member(step, "prompt");
    if (prompt && !util::trim(*prompt).empty()) continue;
    problems.push_back(fmt::format("step missing server/tool: {}",
                                   step.dump(-1, ' ', false, json::error_handler_t::replace)));
  }
  return pairs;
}

std::vector<std::string> check_required_servers(db::Database& db,
                                                std::span<const std::string> entries) {
  std::vector<std::string> problems;
  std::set<std::string_view> seen;
  for (const std::string& raw : entries) {
    const std::string_view entry = util::trim(raw);
    if (entry.empty() || !seen.insert(entry).second) continue;
    const auto slash = entry.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == entry.size()) {
      problems.push_back(
          fmt::format("required_tools entry '{}' is not in 'server/tool' form", entry));
      continue;
    }
    const std::string_view server = entry.substr(0, slash);
    const std::string_view tool = entry.substr(slash + 1);
    auto facts = db.tool_availability(server, tool);
    if (!facts) continue;
    if (!facts->server_active) {
      problems.push_back(fmt::format("server '{}' is not in the catalog or is not active", server));
    } else if (!facts->tool_enabled) {
      problems.push_back(
          fmt::format("tool '{}' not found (or disabled) on server '{}'", tool, server));
    }
  }
  return problems;
}

void step_defined_names(const json& value, std::vector<std::string>& names) {
  if (!value.is_object()) return;
  append_keys(value, "vars", names);
  append_keys(value, "capture", names);
  if (const auto* capture_as = text_member(value, "capture_as")) names.push_back(*capture_as);
}

std::size_t count_live_ok(std::span<const json> results) {
  return static_cast<std::size_t>(std::count_if(results.begin(), results.end(), [](const json& r) {
    const auto* live = text_member(r, "live");
    return live && *live == "ok";
  }));
}

}  // namespace orv::skill_proposer
