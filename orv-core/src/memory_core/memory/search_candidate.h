// The records that memory search scores: one hit of a retrieval leg, and one
// candidate per chunk after the legs are blended. A candidate carries what
// the finished SearchResult will (less its scope label) plus the chunk's
// age, which later scoring steps read.
#pragma once

#include <optional>
#include <string>

#include "memory/search_result.h"

namespace orv::memory::search {

struct LegHit {
  std::string chunk_id;
  std::string path;
  std::string text;
  std::optional<std::string> scope;
  std::optional<std::string> chunk_tag;
  // valid_at, else created_at of the row.
  std::optional<std::string> created_at;
  // Vector legs: cosine similarity. Keyword legs: max(0, -bm25).
  double similarity = 0;
  // Days since created_at; 3650 when the row has no date.
  double recency_days = 0;
  bool pinned = false;
  std::optional<std::string> project_id;
};

struct SearchCandidate {
  std::string chunk_id;
  std::string path;
  std::string text;
  double score = 0;
  std::optional<double> raw_vector_sim;
  bool reranked = false;
  std::optional<ScoreBreakdown> score_breakdown;
  std::optional<std::string> chunk_tag;
  std::optional<std::string> chunk_scope;
  std::optional<std::string> chunk_project;
  std::optional<std::string> created_at;
  bool pinned = false;
  std::optional<std::string> principal_id;
  std::optional<std::string> source_ref;
  double recency_days = 0;
};

}  // namespace orv::memory::search
