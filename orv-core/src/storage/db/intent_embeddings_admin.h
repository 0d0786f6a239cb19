// Upkeep of the semantic router's table `intent_embeddings` beyond the tool
// rows: curated synthetic phrasings, learned feedback, and the lookups the
// intent commands read (active skill names, keywords by tool parameters).
//
// Thread-safe: each call holds the Database's lock for its statement.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {

class Database;

// Deletes the tool's "synthetic" rows; the number deleted.
Result<std::int64_t> delete_synthetic_embeddings(Database& db, std::string_view server_name,
                                                 std::string_view tool_name);

// Deletes learned "user_feedback" rows: every one for the query "all"
// (exactly), otherwise those whose source text is `query`. The number deleted.
Result<std::int64_t> reset_routing_feedback(Database& db, std::string_view query);

// Names of the skills whose is_active is 1, by name.
Result<std::vector<std::string>> list_active_skill_names(Database& db);

// Keywords of the intent mappings whose tool_parameters are LIKE `pattern`,
// highest priority first, then by keyword.
Result<std::vector<std::string>> intent_keywords_matching_parameters(Database& db, std::string_view pattern);

}  // namespace orv::db
