// The environment switches that steer how memory search narrows and runs
// its candidates. Each is read afresh on every call, and each accepts
// exactly its own spellings (no trimming, case as listed).
#pragma once

namespace orv::memory::search {

// ORV_MEMORY_SCOPE_HARD_FILTER: off unless "1", "true", "TRUE", "yes" or
// "YES". When on, a search naming a scope keeps only that scope.
bool scope_hard_filter_enabled();

// ORV_MEMORY_PROJECT_HARD_FILTER: on unless "0", "no", "NO", "false" or
// "FALSE". When on, a named project drops candidates of other projects
// (candidates without a project always stay).
bool project_hard_filter_enabled();

// ORV_MEMORY_PARALLEL_FTS: on unless "0", "no", "off" or "false". When on,
// hybrid search runs its keyword leg on a thread beside the vector legs.
bool parallel_fts_enabled();

}  // namespace orv::memory::search
