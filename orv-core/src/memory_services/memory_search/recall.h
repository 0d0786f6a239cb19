// Continuity recall: the memory search narrowed to a principal, optionally
// widened by similar chunks, and the same recall as it would have answered
// at a past instant. Shared by the HTTP routes, the daemon's search and
// recall commands, the prompt cache, history recall and the benches.
//
// Blocking; each database step takes the handle's lock for its own work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/search_result.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory_search {

enum class RecallMode : std::uint8_t { Standard = 0, Fast = 1, Debug = 2 };

// "Standard", "Fast", "Debug".
std::string_view mode_name(RecallMode mode);

struct RecallRequest {
  std::optional<std::string> principal;
  std::optional<std::string> scope;
  std::optional<std::string> project;
  std::string query;
  std::uint64_t top_k = 0;
  RecallMode mode = RecallMode::Standard;
  // When false the search may replace top_k by ORV_MEMORY_TOP_K.
  bool top_k_explicit = false;
};

// The search, principal hydration and filter (soft unless
// ORV_CONTINUITY_HARD_FILTER), the optional similarity expansion
// (ORV_MEMORY_GRAPH_EXPANSION) and the trace line (ORV_RECALL_TRACE).
Result<std::vector<orv::memory::SearchResult>> continuity_recall(db::Database& db, const RecallRequest& request,
                                                                 bool include_archived);

// The recall with top_k 50, kept to the hits valid at `as_of` ("YYYY-MM-DD"
// meaning 23:59:59 of that day, or "YYYY-MM-DD HH:MM:SS"), cut to
// max(top_k, 1).
Result<std::vector<orv::memory::SearchResult>> recall_as_of(db::Database& db, const RecallRequest& request,
                                                            bool include_archived, std::string_view as_of);

// Keeps only the hits whose stored principal is `principal`; a failed read
// drops every hit.
void filter_to_principal(db::Database& db, std::vector<orv::memory::SearchResult>& hits,
                         std::string_view principal);

// The surface or channel of a "workbench:surface:<x>" or
// "workbench:channel:<x>" scope.
std::optional<std::string> surface_from_scope(std::string_view scope);

// --- Pieces of the recall, exposed for its callers and tests ---

// The instant `as_of` names, or the refusal text.
Result<std::string> parse_as_of(std::string_view as_of);

// Every "T" made a blank, trailing "Z"s removed, cut to 19 bytes.
std::string normalize_instant(std::string_view stored);

// from ≤ instant < to, each bound absent meaning open (bounds normalised).
bool valid_at(const std::optional<std::string>& from, const std::optional<std::string>& to,
              std::string_view instant);

// Keeps, in order, the hits owned by `principal`; `soft` also keeps hits of
// no principal.
void retain_principal(std::vector<orv::memory::SearchResult>& hits, std::string_view principal, bool soft);
void retain_principal_strict(std::vector<orv::memory::SearchResult>& hits, std::string_view principal);

}  // namespace orv::memory_search
