// The LLM router's answer as the prompt hook reads it, the router's switch
// and its confidence tiers. The router itself belongs to the intent routing,
// which this build does not carry.
//
// Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::router_llm {

enum class RouterAction { Intent, Skill, Tool, RenderLens, LensAction, Chat };
// "Intent", "Skill", "Tool", "RenderLens", "LensAction", "Chat".
std::string_view action_name(RouterAction action);

struct RouterDecision {
  RouterAction action = RouterAction::Chat;
  std::optional<std::string> target;
  std::string args_json = "null";  // the decision's args, as JSON text
  std::optional<std::string> source_url;
  std::int32_t confidence = 0;  // 0 to 100
  std::string rationale;
};

// "execute" from 80, "nudge" from 60, else "discard".
std::string_view tier(std::int32_t confidence);

// ORV_ROUTER_ENABLED, read at each call: on only for "1", "on", "yes" or
// "true"; unset or anything else is off.
bool enabled();

}  // namespace orv::router_llm
