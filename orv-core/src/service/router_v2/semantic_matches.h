// The semantic side of tool routing: which stored intent embeddings lie
// closest to a query vector, one best match per (server, tool).
//
// Pure apart from the one read of `intent_embeddings`; thread-safe as far as
// the Database is.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
struct IntentEmbedding;
}  // namespace orv::db

namespace orv::router_v2 {

struct SemanticMatch {
  std::string server_name;
  std::string tool_name;
  std::string source_text;  // of the best-scoring row
  float score = 0.0f;       // cosine similarity
  friend bool operator==(const SemanticMatch&, const SemanticMatch&) = default;
};

// Cosine similarity; 0 when the lengths differ or either vector is empty or
// all zeros.
float cosine_similarity(std::span<const float> a, std::span<const float> b);

// Scores every row against `query`, drops those below `floor`, keeps per
// (server, tool) the best row (a later row wins only when strictly better),
// sorts by score, highest first (ties keep row order), and returns at most
// `limit`.
std::vector<SemanticMatch> rank_tool_matches(std::span<const db::IntentEmbedding> rows,
                                             std::span<const float> query, float floor, std::size_t limit);

// rank_tool_matches over the stored embeddings of active or unregistered
// servers (the rows of Database::load_intent_embeddings, scored as they are
// read rather than loaded first); a read error passes up.
Result<std::vector<SemanticMatch>> semantic_tool_matches(db::Database& db, std::span<const float> query,
                                                         float floor, std::size_t limit);

}  // namespace orv::router_v2
