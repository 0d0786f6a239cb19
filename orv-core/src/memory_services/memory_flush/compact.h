// Compaction of MEMORY.md's managed block: near-duplicate bullets removed,
// the rest ranked by recency and importance and cut to a cap, the block
// normalised. No LLM; duplicates by word overlap and, when the embedding
// model can run, by meaning. Retired like promotion. Not synchronised.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory_flush {

// Distinct words (split at Unicode white space, compared byte for byte)
// that both texts hold, over the size of the larger set; 0 when either has
// none. Callers pass lower-cased text.
double word_overlap(std::string_view a, std::string_view b);

// 0.3, plus 0.1 per marker such as "decision:" or "[done]" it holds, plus
// 0.2 for "critical", "security" or "breaking" (ASCII case ignored); at most 1.
double importance_weight(std::string_view text);

// The most bullets compaction keeps: ORV_MEMORY_COMPACT_MAX within 20..=400,
// 120 when unset or not an unsigned decimal.
std::size_t compact_cap();

// The compaction pass over <workspace>/MEMORY.md. Fails with the retired
// message unless the switch allows it. Prints "[orv-mem compact] …
// action=…". With `db` (memory.db) a changed file is re-indexed.
Status compact(db::Database* db);

}  // namespace orv::memory_flush
