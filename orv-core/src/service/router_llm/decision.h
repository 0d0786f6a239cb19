// The LLM router's answer: which single action a prompt should lead to, its
// JSON form (read from the model's reply and from the decision cache,
// written to the cache and the routing log), the checks a fresh decision
// must pass, its confidence tiers and the router's switch.
//
// Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::router_llm {

enum class RouterAction { Intent, Skill, Tool, RenderLens, LensAction, Chat };
// "Intent", "Skill", "Tool", "RenderLens", "LensAction", "Chat".
std::string_view action_name(RouterAction action);
// The wire names: "intent", "skill", "tool", "render_lens", "lens_action",
// "chat".
std::string_view json_name(RouterAction action);

struct RouterDecision {
  RouterAction action = RouterAction::Chat;
  // The intent, skill or tool name; "<lens_type>:<action_id>" for a lens
  // action.
  std::optional<std::string> target;
  std::string args_json = "null";  // the decision's args, as compact JSON text
  std::optional<std::string> source_url;
  // 0 to 100 once validated; a cached decision may carry up to 255.
  std::int32_t confidence = 0;
  std::string rationale;

  friend bool operator==(const RouterDecision&, const RouterDecision&) = default;

  // Compact JSON, members in the order action, target, args, source_url,
  // confidence, rationale; absent values as null. Fails when args_json is
  // not JSON or a text is not valid UTF-8.
  Result<std::string> to_json() const;
  // An object (members in any order, unknown ones skipped, none twice;
  // action, confidence and rationale required, target and source_url
  // absent or null for none, args absent for null) or an array of the six
  // values in member order. Confidence must be an integer from 0 to 255.
  // The error is the reader's message with its position.
  static Result<RouterDecision> from_json(std::string_view text);
  // The checks a decision from the model must pass, first failure reported:
  // confidence at most 100, a target for Intent, Skill and Tool, a target
  // and a source_url for RenderLens, a ':' in a LensAction's target.
  Status validate() const;
};

// "execute" from 80, "nudge" from 60, else "discard".
std::string_view tier(std::int32_t confidence);

// ORV_ROUTER_ENABLED, read at each call: on only for "1", "on", "yes" or
// "true" exactly; unset or anything else is off.
bool enabled();

}  // namespace orv::router_llm
