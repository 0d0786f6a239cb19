// The question-key keyword leg: the chunk keyword leg zipped by place with
// the chunks whose generated question keys match the query.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "memory/search_candidate.h"

namespace orv::memory::search {

// At most `limit` hits, best first. Never fails: a failing key part leaves
// the chunk leg's hits, a failing chunk leg leaves none of its own.
std::vector<LegHit> key_fts_leg(db::Connection& conn, std::string_view query, std::size_t limit,
                                bool include_archived, const std::optional<std::string>& principal);

}  // namespace orv::memory::search
