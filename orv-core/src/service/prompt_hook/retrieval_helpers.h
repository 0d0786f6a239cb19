// Small reads and one filter around the prompt hook's memory search: the
// rows of the recency fallback, the stored references and superseded dates
// of the injected memories, the conversation surfaces they came from, and
// dropping hits that repeat an earlier one almost word for word. Nothing
// here writes. The database reads hold the given connection's lock for the
// whole batch.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::memory {
struct SearchResult;
}

namespace orv::prompt_hook {

// One row of the recency fallback.
struct RecentChunk {
  std::string path;
  std::string text;
  std::optional<std::string> age_label;

  friend bool operator==(const RecentChunk&, const RecentChunk&) = default;
};

// One row of memory_refs.
struct ChunkRef {
  std::string kind;
  std::string raw;
  std::optional<std::string> target;

  friend bool operator==(const ChunkRef&, const ChunkRef&) = default;
};

// The first 5 of `ids` (in order) whose chunk exists, with its age label;
// ids after the fifth found are not read.
std::vector<RecentChunk> fetch_recent_chunks(db::Database& memory,
                                             std::span<const std::string> ids);

// The references stored for `ids`, in the database's order; no ids reads
// nothing.
Result<std::vector<ChunkRef>> load_chunk_refs(db::Database& memory,
                                              std::span<const std::string> ids);

// The surface or channel ids of the hits' workbench scopes, in hit order,
// repeats kept.
std::vector<std::string> continuity_surfaces(std::span<const memory::SearchResult> hits);

// The hits without those sharing at least half their words (of 3 bytes or
// more, lower-cased) with an earlier kept hit.
std::vector<memory::SearchResult> drop_near_duplicates(std::vector<memory::SearchResult> hits);

}  // namespace orv::prompt_hook
