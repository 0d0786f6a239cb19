// The statements of `mem correct` on memory.db: finding the chunks that hold
// a wrong fact, finding the chunk that holds the stored right one, and the
// correction itself.
//
// The correction reads the losers, supersedes each of them by the winner,
// deletes the imported and captured ones outright (with their vectors and a
// "mem correct" receipt) and runs the caller's last step (the strip of the
// memory files) in one BEGIN IMMEDIATE transaction, so what the command
// reports is exactly what was done: a failing step rolls all of it back.
//
// Each call holds the Database's lock for its whole run; thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "memory/row_records.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::correction {

// The receipt command of a correction.
inline constexpr std::string_view kCorrectCommand = "mem correct";
// The supersession reason of a correction.
inline constexpr std::string_view kCorrectionReason = "correction";

// Whether a chunk of this path key came from an import or a capture (and is
// therefore deleted, not only superseded, by a correction).
bool is_import_path(std::string_view path);

// The 8 newest chunks (highest rowid first) whose text matches
// `like_pattern` (a LIKE pattern with "\" as escape), archived and
// superseded ones included. A failing read is the error.
Result<std::vector<CorrectionCandidate>> correct_find_wrong(db::Database& db, std::string_view like_pattern);

// The chunk with exactly this id: none or one.
Result<std::vector<CorrectionCandidate>> correct_chunk_by_id(db::Database& db, std::string_view id);

// The newest chunk whose text contains `stored_text` literally. No such
// chunk, or any database failure, is "stored correction but could not
// resolve winner chunk id: " followed by the database's text.
Result<std::string> correct_resolve_winner(db::Database& db, std::string_view stored_text);

struct CorrectionOutcome {
  std::vector<std::string> superseded;  // the loser ids found, in the given order
  std::int64_t import_removed = 0;      // import/capture losers deleted
  std::vector<RemovedChunk> removed;    // their rows, in the given order
};

// The caller's step inside the transaction, after the deletes and the
// receipt and before the commit, given the deleted rows (called only when
// there are some); its failure rolls the whole correction back.
using BeforeCommit = std::function<Status(const std::vector<RemovedChunk>&)>;

// Supersedes each of `losers` (ids; the winner and ids without a chunk are
// passed over) by `winner` with the reason "correction", deletes those of
// them under "memory/imports/" or "memory/captures/" with their vectors,
// leaves one "mem correct" receipt when any went, empties memory_cache and
// commits. Any failing read, supersession, delete, receipt, `before_commit`
// or commit is the error, with nothing changed.
Result<CorrectionOutcome> correct_supersede(db::Database& db, std::string_view winner,
                                            std::span<const std::string> losers, const BeforeCommit& before_commit);

}  // namespace orv::memory::correction
