// LegHit: one candidate row as a search leg hands it to the blend.
#pragma once

#include <optional>
#include <string>

namespace orv::memory::search {

struct LegHit {
  std::string chunk_id;
  std::string path;
  std::string text;
  std::string scope;
  std::optional<std::string> chunk_tag;
  // valid_at, else created_at of the chunk.
  std::optional<std::string> created_at;
  // Larger is better; never negative.
  double similarity = 0.0;
  double recency_days = 0.0;
  bool pinned = false;
  std::optional<std::string> project_id;
};

}  // namespace orv::memory::search
