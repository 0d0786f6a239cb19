// The incremental near-duplicate pass: the batch and its seed, the
// computation off the lock, and the one write transaction that merges
// groups and marks the batch.
#include "memory/fact_incremental.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "db/database.h"
#include "db/record_transaction.h"
#include "memory/fact_group_store.h"
#include "memory/fact_scan.h"
#include "memory/stderr_line.h"
#include "sqlite/sqlite.h"

namespace orv::memory::fact_groups {

namespace {

// The limit that one pass hands to queue_value_conflicts.
constexpr std::uint64_t kIncrementalQueueCap = 5;

// Chunks no pass has examined yet that the batch may take.
constexpr std::string_view kUncheckedWhere =
    "FROM memory_chunks mc WHERE mc.archived = 0 AND mc.invalid_at IS NULL "
    "AND EXISTS (SELECT 1 FROM memory_embeddings me WHERE me.chunk_id = mc.id) "
    "AND NOT EXISTS (SELECT 1 FROM memory_dedup_checked d WHERE d.chunk_id = mc.id)";

// Marks every unarchived chunk examined when none is yet but a full scan
// has grouped before: the incremental pass then starts after that scan.
Status seed_checked(db::Connection& c) {
  // One marked chunk is enough to show that seeding is no longer due. A failed count does not end
  // the call; the next check decides.
  const auto checked = c.query_int("SELECT COUNT(*) FROM memory_dedup_checked");
  if (checked && *checked > 0) return {};
  const auto grouped =
      c.query_int("SELECT COUNT(*) FROM memory_fact_groups WHERE reason = 'near_dup'");
  // Without near-duplicate groups nothing is marked, so the existing chunks are left for the
  // batches to work through.
  if (!grouped || *grouped <= 0) return {};
  // Hidden chunks are marked too, so one that becomes live again later is not taken as new.
  auto seeded = c.execute(
      "INSERT OR IGNORE INTO memory_dedup_checked (chunk_id) SELECT id FROM memory_chunks WHERE "
      "archived = 0");
  if (!seeded) return fail(seeded.error());
  write_stderr_line("[dedup-inc] seeded checked-table from previously scanned vault");
  return {};
}

Result<std::vector<std::string>> load_batch(db::Connection& c, std::size_t limit) {
  // Oldest first, with rowid settling equal times, so successive batches work through the backlog
  // in a fixed order.
  auto st = c.prepare("SELECT mc.id " + std::string(kUncheckedWhere) +
                      " ORDER BY mc.created_at, mc.rowid LIMIT ?1");
  if (!st) return fail(st.error());
  // A limit above INT64_MAX would turn negative in the cast, and SQLite reads a negative LIMIT as
  // no limit at all.
  if (auto b = st->bind(1, static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX))); !b)
    return fail(b.error());
  std::vector<std::string> out;
  for (;;) {
    auto more = st->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    if (auto id = st->read_text(0)) out.push_back(std::move(*id));
  }
  return out;
}

// Returns -1 when the count fails and no error, because the caller has already finished its writes
// by then.
std::int64_t count_backlog(db::Connection& c) {
  auto n = c.query_int("SELECT COUNT(*) " + std::string(kUncheckedWhere));
  return n ? *n : -1;
}

}  // namespace

// Maps chunk ids to the id of their near-duplicate group. An error while reading discards what was
// collected, so a caller never works with half a map.
Result<NearDupMap> near_dup_group_map(db::Connection& c) {
  auto st =
      c.prepare("SELECT chunk_id, group_id FROM memory_fact_groups WHERE reason = 'near_dup'");
  if (!st) return fail(st.error());
  NearDupMap out;
  for (;;) {
    auto more = st->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    auto chunk = st->read_text(0);
    auto group = st->read_text(1);
    if (chunk && group) out.insert_or_assign(std::move(*chunk), std::move(*group));
  }
  return out;
}

Result<IncrementalInput> load_incremental_input(db::Database& db, std::size_t limit) {
  return db.with([&](db::Connection& c) -> Result<IncrementalInput> {
    if (auto s = ensure_dedup_tables(c); !s) return fail(s.error());
    // Seeding must come before the batch is chosen, or chunks that a full scan has covered would
    // be taken again.
    if (auto s = seed_checked(c); !s) return fail(s.error());
    IncrementalInput input;
    auto batch = load_batch(c, limit);
    if (!batch) return fail(batch.error());
    // With nothing to examine, the chunks, exclusions and groups are not loaded; an empty batch
    // tells the caller to stop.
    if (batch->empty()) return input;
    input.batch = std::move(*batch);
    auto chunks = load_dedup_chunks(c, "[dedup-inc]");
    if (!chunks) return fail(chunks.error());
    input.chunks = std::move(*chunks);
    auto excluded = load_excluded_ids(c);
    if (!excluded) return fail(excluded.error());
    input.excluded = std::move(*excluded);
    auto near_dup = near_dup_group_map(c);
    if (!near_dup) return fail(near_dup.error());
    input.near_dup = std::move(*near_dup);
    return input;
  });
}

// Writes the queue entries, the groups and the marks in one transaction under one lock. The
// positions in `computed` index input.chunks, so both must come from the same load.
Result<IncrementalReport> apply_incremental(db::Database& db,
                                            const IncrementalComputation& computed,
                                            const IncrementalInput& input) {
  const std::vector<DedupChunk>& chunks = input.chunks;
  // The keys are views into the ids of input.chunks, which must stay unchanged while the map is in
  // use.
  std::unordered_map<std::string_view, std::size_t> position;
  for (std::size_t i = 0; i < chunks.size(); ++i) position.emplace(chunks[i].id, i);

  return db.with([&](db::Connection& c) -> Result<IncrementalReport> {
    auto written = db::in_write_transaction<IncrementalReport>(
        c, [&](db::Connection& c) -> Result<IncrementalReport> {
          IncrementalReport report;
          // Read afresh inside the transaction, because the lock was free during the computation
          // and chunks may have been hidden since the input was loaded.
          auto live = active_chunk_ids(c);
          if (!live) return fail(live.error());

          QueueCounters queue;
          if (auto s = queue_value_conflicts(c, chunks, computed.candidates, *live,
                                             kIncrementalQueueCap, queue);
              !s)
            return fail(s.error());
          report.value_conflicts_queued = queue.queued;
          report.skipped_ephemeral = queue.ephemeral;
          report.skipped_fixture = queue.fixture;
          report.skipped_scan_doc = queue.scan_doc;

          // Updated as groups are written, so that later groups of this pass
          // merge with earlier ones.
          NearDupMap near_dup = input.near_dup;
          for (const IncrementalGroup& group : computed.groups) {
            // The group's own chunk comes first, then its matches, then the members of the groups
            // those matches belong to.
            std::vector<std::size_t> found{group.position};
            found.insert(found.end(), group.matches.begin(), group.matches.end());
            std::vector<std::size_t> merged;
            // Suppose B is already grouped with A and a new chunk N matches B: `found` starts as
            // N, B, this loop adds the positions of A and B, and the members become N, B, A. All
            // three are then written under one canonical, which joins the old group to the new
            // chunk.
            for (const std::size_t m : group.matches) {
              const auto it = near_dup.find(chunks[m].id);
              if (it == near_dup.end()) continue;
              for (const auto& [member, group_id] : near_dup)
                if (group_id == it->second)
                  if (const auto p = position.find(member); p != position.end())
                    merged.push_back(p->second);
            }
            // Sorting makes the member order independent of the order in which the map is walked.
            std::sort(merged.begin(), merged.end());
            found.insert(found.end(), merged.begin(), merged.end());

            std::vector<const DedupChunk*> members;
            // A position can appear both as a match and as a member of an existing group; only its
            // first appearance is kept.
            std::unordered_set<std::size_t> seen;
            for (const std::size_t p : found)
              if (seen.insert(p).second) members.push_back(&chunks[p]);
            // A chunk without any partner writes no group, but is still marked as checked below.
            if (members.size() < 2) continue;

            // pick_canonical returns an index into `members`, not a position in `chunks`.
            const DedupChunk& canonical = *members[pick_canonical(members)];
            for (const DedupChunk* m : members) {
              // The canonical gets a row as well, with its own id as the group.
              if (auto s = write_near_dup_row(c, m->id, canonical.id); !s) return fail(s.error());
              near_dup.insert_or_assign(m->id, canonical.id);
            }
            // A tag the canonical already has is kept; only an empty one is filled from the group.
            if (canonical.chunk_tag.empty())
              if (const auto tag = group_tag(members)) set_canonical_tag(c, canonical.id, *tag);
            // Counts groups written, not chunks.
            ++report.grouped;
          }

          // The whole batch is marked, including chunks that matched nothing; otherwise the same
          // oldest chunks would fill every later batch.
          std::vector<std::string_view> ids(input.batch.begin(), input.batch.end());
          if (auto s = mark_checked(c, ids); !s) return fail(s.error());
          report.checked = ids.size();
          return report;
        });
    if (!written) return fail(written.error());
    // The cache is emptied only when groups were written, so a pass that merely marks chunks or
    // queues conflicts leaves it alone.
    if (written->grouped > 0) clear_prompt_cache(c);
    // Counted after the marks are written, so this batch is no longer part of the backlog.
    written->backlog = count_backlog(c);
    return *written;
  });
}

// Loads under the lock, computes without it and takes it again to write, so the comparison of
// chunks does not block other users of the database.
Result<IncrementalReport> scan_incremental(db::Database& db, double min_cosine, double min_overlap,
                                           std::size_t limit) {
  auto input = load_incremental_input(db, limit);
  if (!input) return fail(input.error());
  // The report keeps its default values here; neither the computation nor the write transaction
  // runs.
  if (input->batch.empty()) return IncrementalReport{};

  std::unordered_map<std::string_view, std::size_t> position;
  for (std::size_t i = 0; i < input->chunks.size(); ++i) position.emplace(input->chunks[i].id, i);
  std::vector<std::size_t> batch;
  // An id without a loaded chunk takes no part in the comparison, but apply_incremental still
  // marks it, since it works from input.batch.
  for (const std::string& id : input->batch)
    if (const auto it = position.find(id); it != position.end()) batch.push_back(it->second);

  IncrementalComputation computed;
  // The lambda fills `computed` and reads the input by reference, so both are declared outside it
  // and must live until the call returns.
  if (auto s = run_on_compute_thread([&] {
        computed = compute_incremental_pairs(batch, input->excluded, input->chunks, min_cosine,
                                             min_overlap);
      });
      !s)
    return fail(s.error());
  return apply_incremental(db, computed, *input);
}

}  // namespace orv::memory::fact_groups
