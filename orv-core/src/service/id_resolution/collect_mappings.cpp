// Id mappings from a discovery answer.
#include "id_resolution/collect_mappings.h"

#include <optional>
#include <string_view>

#include "util/json_instances.h"

namespace orv::id_resolution {

namespace {

using nlohmann::json;

std::optional<std::string> object_id(const json& object) {
  if (auto gid = object.find("gid"); gid != object.end()) {
    if (gid->is_string()) return gid->get<std::string>();
    return std::nullopt;
  }
  if (auto id = object.find("id"); id != object.end() && id->is_string()) return id->get<std::string>();
  return std::nullopt;
}

// The returned views point at string literals in the static tables, so they stay valid after
// `lower` is gone.
std::optional<std::string_view> entity_type(const std::string& path, const json& object) {
  std::string lower = path;
  // Just the ASCII letters are folded; bytes of other characters pass through unchanged.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::pair<std::string_view, std::string_view> kPathRules[] = {
      {"workspace", "workspaces"}, {"project", "projects"}, {"task", "tasks"},
      {"channel", "channels"},     {"user", "users"},       {"team", "teams"},
  };
  // Table order decides, not the position in the path: "users[0].projects[0]" gives "projects",
  // because "project" is tried before "user". The match is by substring, so plurals and compound
  // keys count too.
  for (const auto& [word, type] : kPathRules) {
    if (lower.find(word) != std::string::npos) return type;
  }
  struct KeyRule {
    std::string_view first;
    std::string_view second;
    std::string_view type;
  };
  static constexpr KeyRule kKeyRules[] = {
      {"workspace", "", "workspaces"}, {"projects", "project", "projects"}, {"tasks", "task", "tasks"},
      {"channels", "channel", "channels"}, {"users", "user", "users"},
  };
  for (const auto& rule : kKeyRules) {
    // Presence is enough, whatever the member's value, even null. The emptiness test keeps a rule
    // without a second word from matching a member whose key is "".
    if (object.contains(rule.first) || (!rule.second.empty() && object.contains(rule.second))) return rule.type;
  }
  return std::nullopt;
}

}  // namespace

void collect_mappings(const json& value, const std::string& path, std::vector<IdMapping>& out) {
  if (value.is_object()) {
    // An object that lacks an id, a string name or a type is skipped by itself; the loop below
    // still visits its members.
    if (auto id = object_id(value)) {
      auto name = value.find("name");
      if (name != value.end() && name->is_string()) {
        if (auto type = entity_type(path, value)) {
          out.push_back({std::string(*type), name->get<std::string>(), std::move(*id)});
        }
      }
    }
    // nlohmann's default object is a sorted map, so this is key order.
    for (const auto& [key, member] : value.items()) {
      // Paths grow from the top as "data", "data.items", "data.items[0]"; the empty check avoids a
      // leading dot.
      collect_mappings(member, path.empty() ? key : path + "." + key, out);
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      collect_mappings(value[i], path + "[" + std::to_string(i) + "]", out);
    }
  }
}

}  // namespace orv::id_resolution
