// The rows behind the chunk scan's hits: the memory_chunks fields the search
// needs, for the hits that may still be recalled, in hit order.
//
// Thread-safety: uses only the connection it is given.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "memory/vector_cache.h"
#include "util/error.h"

namespace orv::sqlite {
class Connection;
}

namespace orv::memory::search {

struct VectorCandidate {
  std::string chunk_id;
  std::string path;
  std::string text;
  double score = 0;
  std::vector<float> vector;
  // Days since valid_at, else created_at; 3650 when the chunk has neither.
  double recency_days = 0;
  std::string scope;
  std::optional<std::string> chunk_tag;
  // valid_at when set, else created_at.
  std::optional<std::string> created_at;
  bool pinned = false;
  std::optional<std::string> project_id;
};

// One statement for all hits. Superseded chunks and chunks invalidated for
// any reason but 'duplicate' or 'replaced' never come back; archived ones
// only when pinned or with `include_archived`. A chunk id that several hits
// share comes back once, at its first hit. A row that cannot be read is
// left out; an error while stepping keeps the rows read so far.
Result<std::vector<VectorCandidate>> recall_candidates(sqlite::Connection& conn, std::span<const VectorHit> hits,
                                                       bool include_archived);

}  // namespace orv::memory::search
