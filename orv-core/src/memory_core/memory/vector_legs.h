// The two vector legs of memory search: the question-key leg (per chunk
// its best generated question key for the query) and the chunk leg (the
// chunks whose own stored vector lies nearest the query, lifted to their
// best key's cosine where that is higher). Both answer from the in-memory
// vector cache when it can, and otherwise stream from memory.db.
//
// Only vectors of the query's model are ever compared with the query.
// Thread-safety: each call uses only the connection it is given (held
// exclusively by the caller) and the cache, which guards itself.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/database.h"
#include "memory/search_candidate.h"
#include "memory/vector_cache.h"
#include "util/error.h"

namespace orv::memory::search {

// Chunk id to its best question key: `score` is the key's cosine to the
// query, `text` the key's text.
using KeyMatches = KeyMatchMap;

// A query vector with the model that made it. `cache` stands for the
// process-wide vector cache when null (tests hand their own).
struct VectorQuery {
  std::span<const float> embedding;
  std::string_view model;
  VectorCache* cache = nullptr;
};

struct VectorLegHit {
  std::string chunk_id;
  std::string path;
  std::string text;
  std::vector<float> embedding;  // the chunk's stored vector
  std::string scope;             // "web" when the row has none
  std::optional<std::string> chunk_tag;
  std::optional<std::string> created_at;  // valid_at, else created_at
  double similarity = 0;                  // possibly lifted to a key cosine
  double recency_days = 0;                // 3650 without a date
  bool pinned = false;
  std::optional<std::string> project_id;

  // The same hit without its vector.
  LegHit to_leg_hit() const;
};

struct ChunkVectorLegResult {
  std::vector<VectorLegHit> hits;  // best first
  // The own cosine of every candidate that a key lifted, also of those
  // that the pool size then cut off.
  std::unordered_map<std::string, double> raw_vector_sims;
};

// Cosine of two vectors summed in double in index order, in -1..1; 0 for an
// empty vector, differing lengths or a zero norm.
double unclamped_cosine(std::span<const float> a, std::span<const float> b);

// The same clamped to 0..1; 0 when it is not a number.
double cosine_similarity(std::span<const float> a, std::span<const float> b);

// At most `pool` chunks best first, ties by chunk id. With a principal the
// cache is never asked. While the cache is still loading the leg answers
// nothing (with a line on standard error).
Result<ChunkVectorLegResult> chunk_vector_leg(db::Connection& conn, const VectorQuery& query, std::size_t pool,
                                              const KeyMatches& key_matches, bool include_archived,
                                              const std::optional<std::string>& principal);

// Per chunk its best-scoring question key (never of kind 'card' when
// streamed). Never fails: a failed read leaves what was scored so far.
KeyMatches key_vector_leg(db::Connection& conn, const VectorQuery& query, bool include_archived);

}  // namespace orv::memory::search
