// The router promoter's store: the four statements on orv-core.db that turn
// routes the user accepted often enough (router_log rows) into keyword
// mappings of their own (intent_mappings rows), so the keyword signal finds
// them next time without asking a model. The hourly pass that drives them
// lives with the daemon.
//
// Thread-safe: each operation holds the Database's lock for its one
// statement only, so rows may change between an existence check and the
// insert that follows it (the keyword's primary key keeps that safe).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::router_promoter {

// Accepted decisions a target needs before it is a candidate.
inline constexpr std::int64_t kMinAccepted = 3;
// Priority of a promoted mapping: exactly the keyword signal's high-priority
// threshold, so a strong match of it may auto-route without an action verb.
inline constexpr std::int32_t kPromotedPriority = 80;

struct PromotionCandidate {
  std::string target;  // "server::tool", or another shape the pass skips
  std::int64_t n = 0;  // accepted decisions
  friend bool operator==(const PromotionCandidate&, const PromotionCandidate&) = default;
};

// Targets of accepted intent, tool or skill decisions with at least
// kMinAccepted of them, in the store's order. Any failure (prepare, bind,
// step, an unreadable row) fails the whole call.
Result<std::vector<PromotionCandidate>> promotion_candidates(db::Database& db);

// The most frequent accepted preview of `target`, cut to its first 50
// characters and folded to lower case by the store (ASCII letters only).
// Nothing when there is no row, the previews are NULL, or the query fails.
std::optional<std::string> top_keyword_for_target(db::Database& db, std::string_view target);

// A mapping with this keyword, or any mapping of this server and tool.
// False on any error.
bool intent_mapping_exists(db::Database& db, std::string_view keyword, std::string_view server_name,
                           std::string_view tool_name);

// Inserts the mapping with priority kPromotedPriority (no tool parameters).
// True when a row was inserted; any error (a keyword that meanwhile exists)
// is dropped and answers false.
bool insert_promoted_mapping(db::Database& db, std::string_view keyword, std::string_view server_name,
                             std::string_view tool_name);

}  // namespace orv::router_promoter
