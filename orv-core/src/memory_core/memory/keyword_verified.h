// The cheap fallback search of the prompt hook: the keyword leg proposes up
// to 20 chunks and each is verified by the cosine between the query's
// embedding and the chunk's stored vector (of the query's model), which
// becomes its score. Never fails: every problem gives an empty or shorter
// list. The memory database's mutex is held only for the database part.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "memory/search_result.h"

namespace orv::memory::search {

// Best first, ties by chunk id; at most memory::memory_top_k of
// `default_count`. Empty in brand mode (with its refusal line), without a
// usable ONNX Runtime, or when the query cannot be embedded.
std::vector<SearchResult> keyword_verified_search(db::Database& memory, std::string_view query,
                                                  std::size_t default_count,
                                                  const std::optional<std::string>& project);

// The database part on the held connection: keyword hits, their stored
// vectors (only those `model` made, the model of `query_embedding`),
// verification. Unsorted, in keyword order.
std::vector<SearchResult> keyword_verified_candidates(db::Connection& conn,
                                                      std::span<const float> query_embedding,
                                                      std::string_view query,
                                                      const std::optional<std::string>& project,
                                                      std::string_view model);

// keyword_verified_candidates under the Database mutex.
std::vector<SearchResult> keyword_verified_locked(db::Database& memory,
                                                  std::span<const float> query_embedding,
                                                  std::string_view query,
                                                  const std::optional<std::string>& project,
                                                  std::string_view model);

}  // namespace orv::memory::search
