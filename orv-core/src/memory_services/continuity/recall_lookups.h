// The memory.db lookups of continuity recall: id-keyed two-column maps (the
// scope or principal of each hit), the validity window of each chunk for
// recall as of a past instant, and the damped hits that graph expansion adds
// from a chunk's near neighbours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/sqlite_names.h"
#include "memory/chunk_lookups.h"
#include "memory/search_result.h"
#include "memory/similar_chunks.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::continuity::recall {

// Chunk id → the second column's value as text (none for NULL).
using IdMap = std::unordered_map<std::string, std::optional<std::string>>;

// A value bound to one parameter of a lookup.
using IdParam = std::string;

// "?,?,?" for `count` placeholders.
using orv::memory::search::placeholders;

// Runs `sql` (two columns) with `params` bound as 1..n under the lock. Any
// failure, a parameter count that does not match included, is the error;
// no partial map.
Result<IdMap> query_id_map(db::Database& db, std::string_view sql, const std::vector<IdParam>& params);

// The rows of an executed two-column statement as a map; rows that fail to
// step or read, and rows whose id is NULL, are skipped.
IdMap collect_id_map(db::Statement& rows);

// Appends one damped hit per neighbour, in order, with the chunk's stored
// text (empty when the row is gone): score = F × ((base × 0.9) × similarity),
// F 0.7 for imported, 0.85 for captured, 1.0 otherwise. `appended` counts
// them.
void expansion_results(db::Database& db, const std::vector<orv::memory::search::SimilarChunk>& neighbours,
                       double base_score, std::vector<orv::memory::SearchResult>& results,
                       std::uint64_t& appended);

}  // namespace orv::continuity::recall
