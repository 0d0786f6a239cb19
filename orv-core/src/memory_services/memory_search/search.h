// The one entry through which the system searches memory: brand rule,
// result count, query embedding, hybrid search under the connection lock or
// a keyword-only search when no query vector can be had, and the timing
// lines that make slow searches explain themselves on standard error.
//
// Blocking; safe to call from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "memory/search_result.h"
#include "memory/search_timings.h"

namespace orv::db {
class Database;
}

namespace orv::memory_search {

// Ranked results, best first; failures inside degrade to fewer or none.
std::vector<orv::memory::SearchResult> search(db::Database& conn, std::string_view query,
                                              std::size_t top_k,
                                              const std::optional<std::string>& scope,
                                              const std::optional<std::string>& project,
                                              bool explain, bool fast, bool browse,
                                              bool include_archived,
                                              const std::optional<std::string>& principal);

// The per-search line, written only when DEBUG is set.
void log_search_debug(std::size_t query_words, unsigned __int128 total_ms,
                      unsigned __int128 lock_db_ms, unsigned __int128 embed_ms,
                      unsigned __int128 key_pool_ms, unsigned __int128 vec_ms,
                      unsigned __int128 fts_ms, unsigned __int128 rrf_ms, std::size_t candidates,
                      std::span<const orv::memory::SearchResult> results, bool used_fts_only);

// The time of a hybrid search that no named stage covers: total minus the
// stages (the keyword leg's parallel overlap counted once), floored at 0.
std::uint64_t unaccounted_ms(std::uint64_t total_ms, std::uint64_t embed_ms,
                             const orv::memory::search::SearchTimings& timings);

}  // namespace orv::memory_search
