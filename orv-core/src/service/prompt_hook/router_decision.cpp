// Router action names, tiers and the router switch.
#include "prompt_hook/router_decision.h"

#include "util/env.h"

namespace orv::router_llm {

// The switch has no default, so compilers can warn when an enumerator is added; a value outside
// the enum ends at the final "Chat".
std::string_view action_name(RouterAction action) {
  switch (action) {
    case RouterAction::Intent:
      return "Intent";
    case RouterAction::Skill:
      return "Skill";
    case RouterAction::Tool:
      return "Tool";
    case RouterAction::RenderLens:
      return "RenderLens";
    case RouterAction::LensAction:
      return "LensAction";
    case RouterAction::Chat:
      return "Chat";
  }
  return "Chat";
}

// Nothing is clamped: 79 gives "nudge", a negative value "discard" and 150 "execute".
std::string_view tier(std::int32_t confidence) {
  if (confidence >= 80) return "execute";
  if (confidence >= 60) return "nudge";
  return "discard";
}

// The match is exact, so "TRUE" counts as off.
bool enabled() {
  const auto value = env::get("ORV_ROUTER_ENABLED");
  return value && (*value == "1" || *value == "on" || *value == "yes" || *value == "true");
}

}  // namespace orv::router_llm
