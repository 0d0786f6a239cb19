// Where the time of one hybrid memory search went. The search entry zeroes
// it, hybrid search and its legs runner fill it, and the entry reads it for
// the slow-search and per-search diagnostic lines. Whole milliseconds.
#pragma once

#include <cstdint>

namespace orv::memory::search {

struct SearchTimings {
  std::uint64_t lock_db_ms = 0;   // wait for the connection lock
  std::uint64_t setup_ms = 0;     // entity expansion, id collection, supersession lookup
  std::uint64_t key_pool_ms = 0;  // question-key vector leg
  std::uint64_t vec_ms = 0;       // chunk vector leg
  std::uint64_t fts_ms = 0;       // keyword leg (its own thread's time when parallel)
  std::uint64_t overlap_ms = 0;   // min(vector side, keyword thread) when parallel
  bool fts_parallel = false;
  bool fts_deadline_hit = false;
  std::uint64_t rrf_ms = 0;       // blend through diversity selection
  std::uint64_t rerank_ms = 0;
  bool rerank_fired = false;
  std::uint64_t rerank_pairs = 0;  // passages sent to the reranker
  std::uint64_t docs_chars = 0;    // their total length in bytes
  std::uint64_t candidates = 0;
};

}  // namespace orv::memory::search
