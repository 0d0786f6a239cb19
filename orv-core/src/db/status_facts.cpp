// The status fact operations of Database; see database.h.
#include "db/status_facts.h"

#include "db/database.h"

namespace orv::db {

// Answers the status fact operations with fixed neutral results: an empty candidate list, a
// replaced count of zero, and a cache clear that does nothing. The unnamed arguments play no part.
Result<std::vector<StatusFactCandidate>> Database::status_fact_candidates(std::string_view,
                                                                          std::string_view,
                                                                          std::string_view) {
  return std::vector<StatusFactCandidate>{};
}

std::int64_t Database::mark_chunk_replaced(std::string_view) { return 0; }

void Database::clear_memory_cache() {}

}  // namespace orv::db
