// Operations on the store's chunk table (`memory_chunks`) that modules
// outside the store need: counts for the daemon's start-up and upkeep, the
// rows and superseded dates the prompt hook shows, and the status facts that
// a newer memory may retire. Each call takes the Database's lock for its
// whole batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory {

// Every chunk row.
Result<std::int64_t> count_chunks(db::Database& memory);
// The chunks neither archived nor invalidated.
Result<std::int64_t> count_live_chunks(db::Database& memory);

// What an age label is made from, with the chunk's path and text.
struct DatedChunk {
  std::string path;
  std::string text;
  std::optional<std::string> tag;
  std::optional<std::string> date;  // valid_at, else created_at
  std::optional<std::string> superseded_at;
  friend bool operator==(const DatedChunk&, const DatedChunk&) = default;
};

// The chunks of the first `limit` of `ids` (in order) that exist with a
// text path and text; ids after the last one found are not read. A column
// that is not text reads as absent; a failing statement gives what it has.
std::vector<DatedChunk> dated_chunks(db::Database& memory, std::span<const std::string> ids,
                                     std::size_t limit);

// A status fact that a newer memory may retire.
struct StatusFactCandidate {
  std::string id;
  std::string text;
  std::string path;
  friend bool operator==(const StatusFactCandidate&, const StatusFactCandidate&) = default;
};

// Live chunks (invalid_at and invalid_class NULL) tagged `tag`, outside
// `exclude_path`, whose text the full-text query `match_query` matches,
// best full-text rank first, at most 20. Rows whose columns are not text
// are skipped.
Result<std::vector<StatusFactCandidate>> status_fact_candidates(db::Database& memory,
                                                                std::string_view match_query,
                                                                std::string_view tag,
                                                                std::string_view exclude_path);
// Marks a live chunk replaced now (invalid_class 'replaced',
// superseded_at), adding those columns first when the file lacks them.
// The number of rows changed: 0 when the chunk was already retired or
// missing, and on any error.
std::int64_t mark_chunk_replaced(db::Database& memory, std::string_view chunk_id);

// What recall reads of the chunks it found.
//
// The principal of each of `ids` that exists (none for NULL), under one
// lock. A failed prepare or bind is told apart for the caller's log line
// and leaves the map empty; a failed step ends the read with the rows read.
struct ChunkPrincipals {
  std::unordered_map<std::string, std::optional<std::string>> by_id;
  std::optional<std::string> prepare_error;
  std::optional<std::string> bind_error;
  bool failed() const { return prepare_error || bind_error; }
};
ChunkPrincipals chunk_principals(db::Database& memory, const std::vector<std::string>& ids);

// When a chunk holds: COALESCE(valid_at, created_at) and superseded_at (none
// on a file without that column).
struct ValidityWindow {
  std::optional<std::string> valid_from;
  std::optional<std::string> superseded_at;
  friend bool operator==(const ValidityWindow&, const ValidityWindow&) = default;
};
// Per chunk id of `ids`; ids without a readable row are left out.
std::unordered_map<std::string, ValidityWindow> validity_windows(db::Database& memory,
                                                                 const std::vector<std::string>& ids);

// The stored text of each of `ids`, in order: "" for a chunk that is
// missing or cannot be read.
std::vector<std::string> chunk_texts(db::Database& memory, std::span<const std::string> ids);

}  // namespace orv::memory

namespace orv::memory::age_label {

// chunk id -> superseded_at for those of `ids` whose chunk is superseded.
std::map<std::string, std::string> superseded_since(db::Database& memory,
                                                    std::span<const std::string> ids);

}  // namespace orv::memory::age_label
