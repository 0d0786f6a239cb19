// What hybrid search learns about its candidates before the blend: which
// are superseded or replaced, how often each was used, and the source each
// came from for the per-source cap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/database.h"

namespace orv::memory::search {

struct SupersessionSets {
  // Non-canonical fact-group members: the superseding fact, else the group.
  std::unordered_map<std::string, std::string> superseded_by;
  // Chunks invalidated as replaced.
  std::unordered_set<std::string> replaced;
};

struct ChunkUseCounts {
  std::int64_t uses = 0;
  std::int64_t cited = 0;
  std::int64_t corrected = 0;
};

// Best effort: what a failing statement could not read is simply absent.
SupersessionSets superseded_ids(db::Connection& conn, const std::vector<std::string>& ids);

// Only chunks with use rows appear.
std::unordered_map<std::string, ChunkUseCounts> chunk_use_stats(db::Connection& conn,
                                                                const std::vector<std::string>& ids);

// "chunk:<id>", "ref:<trimmed source_ref>" or the path.
std::string source_group_key(std::string_view chunk_id, std::string_view path,
                             std::string_view chunk_scope, const std::optional<std::string>& source_ref);

// The same for any candidate record with these four fields.
template <class Candidate>
std::string source_group_key(const Candidate& c) {
  return source_group_key(c.chunk_id, c.path, c.chunk_scope, c.source_ref);
}

// "memory/YYYY-MM-DD.md" or "memory/archive/YYYY-MM-DD.md", digits only.
bool is_daily_log_path(std::string_view path);

}  // namespace orv::memory::search
