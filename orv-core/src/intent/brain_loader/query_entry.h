// The query entry: one user sentence through the explicit skill form
// ("/skill <name> [context]"), the "[NO_SKILLS] " prefix, keyword routing
// with a semantic second pass, and the chosen intents (one with a fallback,
// or several phase by phase), finished by the query's completion.
// (`BrainLoader::process_query` is declared in loader.h.)
//
// Where routing gets its candidates is a seam (QueryMatchers), so that the
// semantic pass, which keyword scores alone never reach, can be driven.
// One query runs on its caller's thread; the intents of one phase run on
// threads of their own. Thread-safe as far as the loader is.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "brain_loader/loader.h"
#include "brain_loader/records.h"
#include "util/error.h"

namespace orv::brain_loader {

// True when `matches` is not empty and every entry is a recall route:
// "orv-llm-router" with "complete" or "chat", or "orv-recall" with
// "search_memory" (exact names).
bool all_recall_routes(const std::vector<IntentMatch>& matches);

// Whether the semantic router runs in shadow beside keyword routing:
// ORV_ROUTER_V2_SHADOW unset (or not valid text) or any value but exactly
// "0", "no", "off" or "false" (case-sensitive). Read on every call.
bool router_v2_shadow_enabled();
// The same rule on a value (none: unset).
bool router_v2_shadow_enabled(std::optional<std::string_view> value);

// The candidate sources of routing. Each returns candidates best first or
// an error; `keyword` errors carry the intent commands' answers and the
// no-match answer.
struct QueryMatchers {
  std::function<Result<std::vector<IntentMatch>>(std::string_view query)> keyword;
  std::function<Result<std::vector<IntentMatch>>(std::string_view query)> semantic;
};

// The loader's own: handle_intent_command (looking intent commands up
// without applying them while the caller injected memories, as the intent
// stage's lane does) and semantic_intent_candidates.
QueryMatchers loader_matchers(BrainLoader& loader);

// BrainLoader::process_query with the given candidate sources.
Result<BrainLoader::IntentAnswer> process_query_with(BrainLoader& loader, std::string_view query,
                                                     const BrainLoader::QueryOptions& options,
                                                     const QueryMatchers& matchers);

}  // namespace orv::brain_loader
