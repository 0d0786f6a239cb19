// The two pair computations of the near-duplicate passes, run off the
// database lock: the full scan's (every loaded chunk against the chunks it
// shares an uncommon word with) and the incremental pass's (a batch of
// unexamined chunks against every loaded chunk). A pair is a near-duplicate
// when its embeddings are close and its word sets overlap; such a pair whose
// values of one kind differ is set apart as a value conflict instead of
// being joined. Pure: they read no database and write nothing but the
// watchdog's progress mark. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "memory/fact_pairs.h"
#include "util/error.h"

namespace orv::memory::fact_groups {

// Ids of chunks that take no part in pairing: those in a fact group for a
// reason other than "near_dup".
using ExcludedIds = std::unordered_set<std::string>;

// What the full scan's computation found: the groups (each the ascending
// positions of two or more chunks, groups ordered by their first member),
// the value-conflict candidates in discovery order, and how many pairs
// reached the cosine gate and, of those, the overlap gate too.
struct ScanComputation {
  std::vector<std::vector<std::size_t>> groups;
  std::vector<ValueConflictCandidate> candidates;
  std::uint64_t pairs_over_cosine = 0;
  std::uint64_t pairs_passing_overlap = 0;
};

// One batch chunk of the incremental pass and the chunks it matched, by
// position, in list order.
struct IncrementalGroup {
  std::size_t position = 0;
  std::vector<std::size_t> matches;
  friend bool operator==(const IncrementalGroup&, const IncrementalGroup&) = default;
};

struct IncrementalComputation {
  std::vector<IncrementalGroup> groups;  // in batch order
  std::vector<ValueConflictCandidate> candidates;
};

// ORV_DEDUP_BLOCK_MAX_BUCKET: an optional "+" and decimal digits; unset,
// empty or anything else gives 2000. A word held by more chunks than this
// never proposes a pair. Read at every call.
std::size_t block_bucket_limit();

// The full scan: pairs are proposed only by a shared content word whose
// bucket holds at most block_bucket_limit() chunks, each pair tested once.
// Excluded chunks never pair.
ScanComputation compute_scan_groups(std::span<const DedupChunk> chunks, const ExcludedIds& excluded,
                                    double min_cosine, double min_overlap);

// The incremental pass: each batch chunk (by position, in batch order) that
// is not excluded against every other chunk that is not excluded, leaving
// out batch chunks at a lower position (those pairs are tested from the
// other side).
IncrementalComputation compute_incremental_pairs(std::span<const std::size_t> batch,
                                                 const ExcludedIds& excluded,
                                                 std::span<const DedupChunk> chunks,
                                                 double min_cosine, double min_overlap);

// Runs `work` on a thread of its own and waits for it. Work that throws
// (or a thread that cannot be started) gives "dedup compute thread
// panicked"; the caller must then write nothing.
Status run_on_compute_thread(const std::function<void()>& work);

}  // namespace orv::memory::fact_groups
