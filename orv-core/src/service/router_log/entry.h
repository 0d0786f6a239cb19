// The log entry of one routing decision: the decision's action by name, its
// confidence sorted into a tier, and the whole decision as JSON, written as
// one `router_log` row. Thread-safe (see router_log/insert.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::router_log {

// The six things a routing decision can send a prompt to, in their order.
enum class Action : std::uint8_t { Intent, Skill, Tool, RenderLens, LensAction, Chat };

// "intent", "skill", "tool", "render_lens", "lens_action" or "chat".
std::string_view action_name(Action action);

// "execute" from 80 up, "nudge" from 60 to 79, "discard" below 60.
std::string_view confidence_tier(std::uint8_t confidence);

// What the log reads of a decision besides its JSON form.
struct DecisionFields {
  Action action = Action::Chat;
  std::optional<std::string> target;  // NULL in the row when absent
  std::uint8_t confidence = 0;
};

// Writes the decision's row. `decision_json` is the decision serialised
// (its failure is returned as it is, and nothing is written); `source` is
// "llm" for a fresh decision, "cache" for one from the decision cache. A
// failed insert gives "router_log write: <database error>".
Status log_decision(db::Database& db, std::string_view prompt_hash, std::string_view context_hash,
                    std::string_view prompt_preview, const Result<std::string>& decision_json,
                    const DecisionFields& decision, std::string_view source);

}  // namespace orv::router_log
