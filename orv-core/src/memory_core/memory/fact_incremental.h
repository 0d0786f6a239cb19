// The incremental near-duplicate pass: a bounded batch of chunks that no
// pass has examined yet (oldest first), each compared off the lock with all
// loaded chunks; matches join or merge "near_dup" groups, differing values
// are queued (at most five a pass), and the batch is marked examined in
// memory_dedup_checked, all in one write transaction. The daemon runs it
// with a batch of 50, `mem import` after an import.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/sqlite_names.h"
#include "memory/fact_cluster.h"
#include "memory/fact_pairs.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::fact_groups {

struct IncrementalReport {
  std::uint64_t checked = 0;  // batch chunks marked examined
  std::uint64_t grouped = 0;  // groups written
  std::uint64_t value_conflicts_queued = 0;
  std::uint64_t skipped_ephemeral = 0;
  std::uint64_t skipped_fixture = 0;
  std::uint64_t skipped_scan_doc = 0;
  std::int64_t backlog = 0;  // unexamined chunks left; -1 when the count failed
  friend bool operator==(const IncrementalReport&, const IncrementalReport&) = default;
};

// Chunk id to group id of every "near_dup" row.
using NearDupMap = std::unordered_map<std::string, std::string>;

struct IncrementalInput {
  std::vector<DedupChunk> chunks;  // every unarchived chunk with an embedding
  std::vector<std::string> batch;  // ids, oldest created_at first; empty: nothing to do
  ExcludedIds excluded;
  NearDupMap near_dup;
};

// Examines at most `limit` chunks with the thresholds (0.88 and 0.4 by its
// callers). An empty batch gives an all-zero report.
Result<IncrementalReport> scan_incremental(db::Database& db, double min_cosine, double min_overlap,
                                           std::size_t limit);

// Under one hold of the lock: the tables; the one-time seed (no examined
// mark yet but near_dup groups exist: a full scan has run, so every
// unarchived chunk is marked, with the line "[dedup-inc] seeded
// checked-table from previously scanned vault"); then the batch, and when
// it is not empty the chunks, the excluded ids and the near_dup map.
Result<IncrementalInput> load_incremental_input(db::Database& db, std::size_t limit);

// Under one hold of the lock: candidates, groups and the batch's examined
// marks in one write transaction (a failure leaves none of them, so the
// batch is taken again), memory_cache emptied when a group was written,
// then the backlog counted.
Result<IncrementalReport> apply_incremental(db::Database& db,
                                            const IncrementalComputation& computed,
                                            const IncrementalInput& input);

// The caller holds the lock; unreadable rows are skipped.
Result<NearDupMap> near_dup_group_map(db::Connection& c);

}  // namespace orv::memory::fact_groups
