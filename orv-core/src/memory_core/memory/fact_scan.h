// The full near-duplicate scan of memory.db: every unarchived chunk with an
// embedding is loaded under the lock, paired off the lock on a thread of its
// own, and the groups, the value-conflict candidates (at most 20 a scan) and
// the examined marks are written in one write transaction. Grouping only
// demotes: no chunk's `invalid_at` is touched.
//
// Also the pieces the incremental pass shares with it: the tables both
// need, the chunk load, the candidate queueing, the group rows and the
// examined marks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "db/sqlite_names.h"
#include "memory/fact_cluster.h"
#include "memory/fact_group_list.h"
#include "memory/fact_pairs.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::fact_groups {

struct ScanInput {
  std::vector<DedupChunk> chunks;  // load order; a chunk's position is its index
  ExcludedIds excluded;
};

// Scans with the thresholds (0.88 and 0.4 by the daemon and `mem dedup
// scan`). "dedup compute thread panicked" when the computation failed;
// nothing is written then.
Result<FactGroupScanReport> scan(db::Database& db, double min_cosine, double min_overlap);

// The tables, the chunks and the excluded ids, under one hold of the lock.
Result<ScanInput> load_scan_input(db::Database& db);

// Under one hold of the lock: candidates, groups and examined marks in one
// write transaction (a failure leaves none of them), then memory_cache
// emptied. Fills the report's six write counters only on success.
Status apply_scan(db::Database& db, std::span<const DedupChunk> chunks,
                  const ScanComputation& computed, FactGroupScanReport& report);

// The ids of all chunks with `archived` 0; unreadable rows are skipped.
// The caller holds the lock.
Result<std::unordered_set<std::string>> active_chunk_ids(db::Connection& c);

// --- Shared with the incremental pass; the caller holds the lock. ---

// memory_fact_groups, the supersession columns, the contradiction tables
// and memory_dedup_checked, created when missing.
Status ensure_dedup_tables(db::Connection& c);

// Every unarchived chunk that has an embedding, hidden ones included. A row
// that cannot be read (a NULL text, an embedding that is no blob) is left
// out with one line on standard error, "<prefix> skipped unreadable chunk
// <id>: <error>".
Result<std::vector<DedupChunk>> load_dedup_chunks(db::Connection& c, std::string_view log_prefix);

// chunk_id of every memory_fact_groups row whose reason is not "near_dup".
Result<ExcludedIds> load_excluded_ids(db::Connection& c);

struct QueueCounters {
  std::uint64_t queued = 0;
  std::uint64_t ephemeral = 0;
  std::uint64_t fixture = 0;
  std::uint64_t scan_doc = 0;
};

// Queues the candidates in order as "candidate" rows with the auto slot,
// older chunk on the import side, until `cap` rows were inserted; pairs
// with a chunk no longer live are passed over, noise pairs only counted.
Status queue_value_conflicts(db::Connection& c, std::span<const DedupChunk> chunks,
                             std::span<const ValueConflictCandidate> candidates,
                             const std::unordered_set<std::string>& live, std::uint64_t cap,
                             QueueCounters& counters);

// Insert-or-replace of one "near_dup" row: the canonical's own (member ==
// canonical) or a member's.
Status write_near_dup_row(db::Connection& c, std::string_view member, std::string_view canonical);

// The canonical takes `tag` where its stored tag is NULL or empty. Errors
// are ignored.
void set_canonical_tag(db::Connection& c, std::string_view canonical, std::string_view tag);

// The index of the member with the greatest canonical rank; the later of
// two full ties wins. `members` is not empty.
std::size_t pick_canonical(std::span<const DedupChunk* const> members);

// Marks each id examined. Only a statement that cannot be prepared fails;
// a single failing insert is passed over.
Status mark_checked(db::Connection& c, std::span<const std::string_view> ids);

}  // namespace orv::memory::fact_groups
