// JSON forms of small records that cross a boundary through the daemon: the
// capture report's site row, the open-loops section of an entity page, one
// entity lookup hit and the router decision's action. A record built as a JSON value writes its keys in
// ascending order; one written straight keeps the order given here. The
// records hold JSON values, so this header brings in the JSON library:
// include it only where the records are built or written. Pure and
// thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json_instances.h"

namespace orv::daemon {

// One site of the capture report.
struct CaptureSiteRow {
  std::string key;
  std::string label;
  std::string capture;
  std::string mechanism;
  std::string verdict;
  std::string history;
  std::optional<std::string> last_capture_utc;
  std::uint64_t turns_ever = 0;
  std::uint64_t turns_window = 0;
  bool visited = false;
  std::uint64_t seen = 0;
  std::uint64_t stored = 0;
  std::uint64_t dup = 0;
  std::uint64_t miss_unmatched = 0;
  std::uint64_t miss_empty = 0;
  std::optional<std::string> ext_build;
  std::optional<std::string> last_capture_build;
  std::optional<std::string> matched_sig;
  std::optional<std::string> miss_sig;
  std::optional<std::string> note;
  bool red = false;
};
// All 21 keys, absent texts as null.
nlohmann::json capture_site_json(const CaptureSiteRow& row);

// The open-loops section of an entity page: "state", "items", then "note"
// (left out when absent), in that order.
struct OpenLoopsSection {
  std::string state;
  nlohmann::json items = nlohmann::json::array();
  std::optional<std::string> note;
};
nlohmann::ordered_json open_loops_json(const OpenLoopsSection& section);

// One hit of the entity lookup: the name asked for, the entity it resolved
// to (null for none) and that entity's newest facts.
struct ResolvedEntity {
  std::int64_t id = 0;
  std::string canonical;
  std::string kind;
};
struct EntityLookupHit {
  std::string name;
  std::optional<ResolvedEntity> resolved;
  nlohmann::json facts = nlohmann::json::array();
};
nlohmann::json entity_lookup_hit_json(const EntityLookupHit& hit);

// The kinds of the router's decision, in their declared order.
enum class RouterAction { Intent, Skill, Tool, RenderLens, LensAction, Chat };
// "intent", "skill", "tool", "render_lens", "lens_action", "chat".
std::string_view router_action_text(RouterAction action);

}  // namespace orv::daemon
