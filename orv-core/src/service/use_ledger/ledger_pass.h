// The use ledger's pass: turns the core file's "inject" turn events (the
// receipts of facts handed to an assistant) into rows of memory.db's
// `memory_chunk_use`, one per fact and turn, telling whether the turn's
// reply cited the fact and whether the fact was corrected afterwards. A
// watermark in `use_ledger_state` says how far it got; the first pass only
// sets it at the log's end (no backfill).
//
// Not for two threads at once on one project: the daemon's step lets one
// pass run at a time. Reports may read the ledger meanwhile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::use_ledger {

// Receipts a pass reads at most.
inline constexpr std::int64_t kReceiptsPerPass = 500;

struct FirstRun {
  std::int64_t watermark = 0;  // the turn-event id the ledger watches from
  friend bool operator==(const FirstRun&, const FirstRun&) = default;
};

struct PassCounts {
  std::int64_t read = 0;       // receipts read
  std::int64_t written = 0;    // ledger rows written (a rewrite counts again)
  std::int64_t cited = 0;      // rows written with cited = 1
  std::int64_t corrected = 0;  // rows written with corrected = 1
  std::int64_t no_reply = 0;   // receipts with chunk ids whose turn had no reply
  friend bool operator==(const PassCounts&, const PassCounts&) = default;
};

// FirstRun, or the counts of a pass that continued from the watermark.
using PassOutcome = std::variant<FirstRun, PassCounts>;

// The ledger's tables in `memory` (db::ensure_use_ledger_tables), failing
// with the context "create memory_chunk_use".
Status ensure_tables(db::Database& memory);

// `text` split at Unicode white space, joined with single spaces, then in
// lower case by the Unicode tables.
std::string normalise(std::string_view text);

// One pass on the project folder's memory.db and orv-core.db, each opened
// afresh ("open memory.db" / "open orv-core.db" over the cause).
Result<PassOutcome> run_pass(const std::filesystem::path& root);

// The same on handles the caller opened.
//
// The pass reads first and then writes the batch's rows and the new
// watermark in one write transaction on `memory`: a pass that fails or is
// killed leaves all of them or none. A receipt that cannot be read (a
// stored blob where a text belongs) is found by one probe; the receipts
// before it are recorded and the watermark moves past it with
// "[use-ledger] skipped unreadable inject event {id}" on standard error.
// Any other read error ends the pass with the watermark where it was.
Result<PassOutcome> run_pass(db::Database& memory, db::Database& core);

}  // namespace orv::use_ledger
