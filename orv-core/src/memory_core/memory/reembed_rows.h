// The rows the bulk vector passes (memory/reembed.h) read and write: one
// batch fetched in rowid order, one batch written in one BEGIN IMMEDIATE
// transaction, and the counts of what is left.
//
// Every operation takes the database's lock for its statement or its
// transaction only, so other users of the handle interleave between
// batches. A batch write is all or nothing: the first failing statement is
// the error, and the transaction is rolled back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::reembed {

// One row to work on: a chunk (id, text) or a question key (id, text).
struct TextRow {
  std::string id;
  std::string text;
  friend bool operator==(const TextRow&, const TextRow&) = default;
};

// A chunk whose strip changed its text.
struct RewrittenRow {
  std::string id;
  std::string unstripped;
  std::string stripped;
  friend bool operator==(const RewrittenRow&, const RewrittenRow&) = default;
};

using Vectors = std::vector<std::vector<float>>;

// The selection of chunks in the old extraction format that the strip has
// not seen yet. SQL LIKE, so the prefixes match without regard to ASCII case.
inline constexpr std::string_view kLegacyFilter =
    "legacy_text IS NULL AND (text LIKE '## Gateway extraction%' OR text LIKE '## Re-extracted "
    "memory%' "
    "OR text LIKE '## Imported memory (%' OR text LIKE '- scope:%' OR text LIKE '- project:%' "
    "OR text LIKE '- [%')";

// One fetched batch: the rows that could be read, and how far the fetch
// got, so that the next fetch of the same pass starts after it instead of
// reading the rows already done again (which made a pass quadratic).
struct Batch {
  std::vector<TextRow> rows;
  std::int64_t last_rowid = 0;  // of the last row selected, readable or not
  std::size_t selected = 0;     // rows selected, readable or not; 0 ends a pass
};

// --- Fetches: at most `limit` selected rows with a rowid above `after`, in
// rowid order. A row whose id or text is not valid text is selected but not
// returned: the pass moves past it, and the next pass selects it again. ---

// Chunks matching kLegacyFilter.
Result<Batch> fetch_legacy_batch(db::Database& db, std::int64_t after, std::size_t limit);
// Chunks with a vector row whose model is not `model`; chunks without one
// are never selected.
Result<Batch> fetch_swap_chunk_batch(db::Database& db, std::string_view model, std::int64_t after,
                                     std::size_t limit);
// Question keys whose model is not `model`.
Result<Batch> fetch_swap_key_batch(db::Database& db, std::string_view model, std::int64_t after,
                                   std::size_t limit);
// Chunks whose shadow is set and differs from the text: (id, shadow).
Result<Batch> fetch_revert_batch(db::Database& db, std::int64_t after, std::size_t limit);

// --- Batch writes, each in one transaction. `vectors` has one vector per
// row, in the rows' order (a length mismatch is refused before anything is
// written). ---

// Each rewritten chunk gets its shadow, its stripped text and its new
// vector stamped `model`; each unchanged id gets a shadow equal to its text.
Status write_reembed_batch(db::Database& db, std::span<const RewrittenRow> rewritten,
                           const Vectors& vectors, std::span<const std::string> unchanged_ids,
                           std::string_view model);
// Replaces each chunk's vector with one stamped `model`.
Status write_swap_chunk_batch(db::Database& db, std::span<const TextRow> rows,
                              const Vectors& vectors, std::string_view model);
// Writes each key anew with its new vector and model (keygen's
// rewrite_key_vector): a rewritten key takes a new rowid, as a rewritten
// chunk vector does, so the vector cache sees the change.
Status write_swap_key_batch(db::Database& db, std::span<const TextRow> keys, const Vectors& vectors,
                            std::string_view model);
// Puts each shadow back as the text, clears the shadow and replaces the
// vector (rows hold (id, shadow)).
Status write_revert_batch(db::Database& db, std::span<const TextRow> rows, const Vectors& vectors,
                          std::string_view model);

// Clears every shadow, the no-op rows' too.
Status clear_legacy_shadows(db::Database& db);

// Chunks matching kLegacyFilter.
Result<std::uint64_t> remaining_legacy_count(db::Database& db);
// Chunk vectors plus key vectors whose model is not `model`; a count that
// cannot be taken (a table that does not exist) adds 0.
std::uint64_t remaining_swap_count(db::Database& db, std::string_view model);

}  // namespace orv::memory::reembed
