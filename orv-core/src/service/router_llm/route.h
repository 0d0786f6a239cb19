// The LLM routing layer: asks the configured language model which single
// action a prompt should lead to, given what the system offers right now
// (candidate intents, skills, lenses, the active browser tab, memory), and
// answers with a checked RouterDecision. A decision is cached under a hash
// of prompt and context, so the same prompt in the same context is answered
// again without a model call, and every decision returned is written to the
// routing log. A decision is advice: nothing here runs it.
//
// Every call blocks its thread (database statements, the model call, the
// gateway requests); any number may run at once. Two calls for the same
// prompt and context may both miss and both ask the model; the later cache
// write wins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project/root.h"
#include "router_llm/decision.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::config::memory_config {
struct MemoryConfig;
}

namespace orv::router_llm {

// One installed lens of the gateway.
struct LensInfo {
  std::string lens_type;
  std::string motive;  // may be empty
  std::vector<std::string> url_patterns;
  friend bool operator==(const LensInfo&, const LensInfo&) = default;
};

struct RouterRequest {
  std::string prompt;  // as received
  // ("server::tool", confidence) from the keyword intent signal.
  std::vector<std::pair<std::string, std::uint8_t>> intents;
  std::vector<std::pair<std::string, std::string>> skills;  // (name, description)
  std::vector<LensInfo> lenses;
  std::vector<std::string> memory;  // relevant memory snippets
  std::optional<std::string> tab_url;
  std::optional<std::string> tab_title;
};

// The model sees at most this many skills, lenses and memory snippets (of
// at most kMemorySnippetChars characters each); the context JSON that keys
// the cache holds every skill and lens.
inline constexpr std::size_t kMaxSkillsShown = 20;
inline constexpr std::size_t kMaxLensesShown = 20;
inline constexpr std::size_t kMaxMemoryShown = 3;
inline constexpr std::size_t kMemorySnippetChars = 200;

// {"intents":[[name,score],...],"lenses":[type,...],"skills":[name,...],
// "tab":url or ""}, compact, members in that order.
std::string context_json(const RouterRequest& request);
// The instructions sent as the system text.
std::string_view system_text();
// The prompt and what is on offer, as the model reads it.
std::string user_text(const RouterRequest& request);
// The reply without surrounding white space and, when it opens with a code
// fence, without the fence ("```json" or "```") and its closing backquotes.
std::string clean_reply(std::string_view reply);

// One router_log row for a returned decision (source "llm" or "cache");
// fails with the JSON writer's error or "router_log write: <error>".
Status log_decision(db::Database& db, std::string_view prompt_hash, std::string_view context_hash,
                    std::string_view prompt_preview, const RouterDecision& decision,
                    std::string_view source);

// The cached decision for this prompt and context, else the model's,
// checked, cached and logged. Errors: "router LLM call failed: <error>",
// "router: invalid JSON output: <reader error>; raw=<whole reply>", or a
// RouterDecision::validate message. Cache and log failures are dropped.
Result<RouterDecision> route(db::Database& db, const config::memory_config::MemoryConfig& config,
                             const RouterRequest& request);

// route() with the gateway's active tab and installed lenses (gateway.h),
// no skills and no memory, and memory.toml's configuration (all sections
// absent when it cannot be read). The gateway is the one of `root`
// (gateway::base_url).
Result<RouterDecision> route_with_context(
    db::Database& db, std::string_view prompt,
    std::vector<std::pair<std::string, std::uint8_t>> intents, const project::Root& root);

}  // namespace orv::router_llm
