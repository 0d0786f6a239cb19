// Building and writing the router_log entry of a decision.
#include "router_log/entry.h"

#include "router_log/insert.h"

namespace orv::router_log {

// Turns one routing decision into the text and numbers of a router_log row and hands them to
// insert(). The tier is computed from the same confidence that is stored beside it, so the two
// columns agree. A decision whose JSON is itself an error ends the call before the database is
// touched. An action value outside the named cases falls past the switch and is logged as chat.
std::string_view action_name(Action action) {
  switch (action) {
    case Action::Intent: return "intent";
    case Action::Skill: return "skill";
    case Action::Tool: return "tool";
    case Action::RenderLens: return "render_lens";
    case Action::LensAction: return "lens_action";
    case Action::Chat: return "chat";
  }
  return "chat";
}

std::string_view confidence_tier(std::uint8_t confidence) {
  if (confidence >= 80) return "execute";
  if (confidence >= 60) return "nudge";
  return "discard";
}

Status log_decision(db::Database& db, std::string_view prompt_hash, std::string_view context_hash,
                    std::string_view prompt_preview, const Result<std::string>& decision_json,
                    const DecisionFields& decision, std::string_view source) {
  if (!decision_json) return fail(decision_json.error());
  auto written = insert(db, prompt_hash, context_hash, prompt_preview, *decision_json,
                        action_name(decision.action),
                        decision.target ? std::optional<std::string_view>(*decision.target)
                                        : std::nullopt, decision.confidence,
                        confidence_tier(decision.confidence), source);
  // Flattens the insert's error chain into one message but carries its code over, so a caller can
  // still branch on the code.
  if (!written) {
    return fail(Error("router_log write: " + written.error().chain(), written.error().code()));
  }
  return {};
}

}  // namespace orv::router_log
