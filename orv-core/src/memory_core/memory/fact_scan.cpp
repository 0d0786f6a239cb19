// The full near-duplicate scan: load, compute off the lock, one write
// transaction; and the load and write steps the incremental pass shares.
#include "memory/fact_scan.h"

#include <optional>

#include "db/database.h"
#include "db/record_transaction.h"
#include "memory/contradiction_queue.h"
#include "memory/dedup_noise.h"
#include "memory/fact_group_store.h"
#include "memory/stderr_line.h"
#include "sqlite/sqlite.h"

namespace orv::memory::fact_groups {

namespace {

// Only rows really inserted count against this, so with 30 fresh conflicts one scan queues 20 and
// the next scan the other 10.
constexpr std::uint64_t kScanQueueCap = 20;

// The primary key is what lets mark_checked use INSERT OR IGNORE: an id marked earlier keeps its
// first checked_at.
constexpr std::string_view kCheckedTableSql =
    "CREATE TABLE IF NOT EXISTS memory_dedup_checked ("
    "chunk_id TEXT PRIMARY KEY, checked_at TEXT DEFAULT (datetime('now')))";

// read_chunk reads these columns by position, so the order here and there must change together.
// The inner join drops chunks without an embedding. `mc.text` has no COALESCE, so a NULL text
// reaches read_chunk and the row is reported instead of passing as empty.
constexpr std::string_view kChunksSql =
    "SELECT mc.id, COALESCE(mc.scope,'web'), mc.text, COALESCE(mc.created_at,''), "
    "COALESCE(mc.pinned,0), "
    "COALESCE(mc.chunk_tag,''), me.embedding, mc.invalid_at IS NOT NULL "
    "FROM memory_chunks mc JOIN memory_embeddings me ON mc.id = me.chunk_id WHERE mc.archived = 0";

// One row of kChunksSql; an error names what could not be read.
Result<DedupChunk> read_chunk(const db::Statement& st) {
  DedupChunk chunk;
  auto id = st.read_text(0);
  if (!id) return fail(id.error());
  chunk.id = std::move(*id);
  auto scope = st.read_text(1);
  if (!scope) return fail(scope.error());
  chunk.scope = std::move(*scope);
  auto text = st.read_text(2);
  if (!text) return fail(text.error());
  chunk.text = std::move(*text);
  chunk.created_at = st.column_text(3);
  chunk.pinned = st.column_int(4) != 0;
  chunk.chunk_tag = st.column_text(5);
  auto blob = st.read_blob(6);
  if (!blob) return fail(blob.error());
  // The view borrows the bytes held by `blob`, so the decoding has to happen before this function
  // returns.
  chunk.embedding =
      decode_embedding(std::string_view(reinterpret_cast<const char*>(blob->data()), blob->size()));
  chunk.hidden = st.column_int(7) != 0;
  return chunk;
}

}  // namespace

// Has to run before the loads: load_excluded_ids selects from memory_fact_groups, and preparing
// that statement fails while the table is missing.
Status ensure_dedup_tables(db::Connection& c) {
  if (auto s = ensure_group_table(c); !s) return s;
  ensure_supersession_columns(c);
  if (auto s = contradictions::ensure_tables(c); !s) return s;
  return c.execute_batch(kCheckedTableSql);
}

// Two kinds of failure are kept apart: an error from prepare or step ends the load, while a row
// that read_chunk refuses costs just that row.
Result<std::vector<DedupChunk>> load_dedup_chunks(db::Connection& c, std::string_view log_prefix) {
  auto st = c.prepare(kChunksSql);
  if (!st) return fail(st.error());
  std::vector<DedupChunk> out;
  for (;;) {
    auto more = st->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    auto chunk = read_chunk(*st);
    if (!chunk) {
      // 3 is SQLite's type code for TEXT. An id stored as another type is logged as "?".
      const std::string id = st->column_type(0) == 3 ? st->column_text(0) : std::string("?");
      write_stderr_line(std::string(log_prefix) + " skipped unreadable chunk " + id + ": " +
                        chunk.error().message());
      continue;
    }
    out.push_back(std::move(*chunk));
  }
  return out;
}

// Rows with reason 'near_dup' are left out of the set on purpose: those chunks must pair again on
// the next scan, or an unchanged memory would not give the same groups twice.
Result<ExcludedIds> load_excluded_ids(db::Connection& c) {
  auto st = c.prepare("SELECT chunk_id FROM memory_fact_groups WHERE reason != 'near_dup'");
  if (!st) return fail(st.error());
  ExcludedIds out;
  for (;;) {
    auto more = st->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    if (auto id = st->read_text(0)) out.insert(std::move(*id));
  }
  return out;
}

// Chunks without an embedding are in this set too, which does no harm because callers just test
// ids they already loaded.
Result<std::unordered_set<std::string>> active_chunk_ids(db::Connection& c) {
  auto st = c.prepare("SELECT id FROM memory_chunks WHERE archived = 0");
  if (!st) return fail(st.error());
  std::unordered_set<std::string> out;
  for (;;) {
    auto more = st->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    if (auto id = st->read_text(0)) out.insert(std::move(*id));
  }
  return out;
}

// `older` and `newer` in a candidate are indexes into `chunks`, so `chunks` must be the same list,
// in the same order, that the candidates were computed from.
Status queue_value_conflicts(db::Connection& c, std::span<const DedupChunk> chunks,
                             std::span<const ValueConflictCandidate> candidates,
                             const std::unordered_set<std::string>& live, std::uint64_t cap,
                             QueueCounters& counters) {
  for (const ValueConflictCandidate& cand : candidates) {
    // `counters.queued` is compared as passed in, so a caller that reuses its counters shares one
    // cap across calls. Candidates after the stop are not examined, so the noise counters cover
    // just those before it.
    if (counters.queued >= cap) break;
    const DedupChunk& older = chunks[cand.older];
    const DedupChunk& newer = chunks[cand.newer];
    if (!live.contains(older.id) || !live.contains(newer.id)) continue;
    // Noise is sorted out before the insert, so a noisy pair uses up none of the cap.
    if (const auto noise = pair_noise(c, older.id, older.text, newer.id, newer.text)) {
      switch (*noise) {
        case NoiseKind::Ephemeral:
          ++counters.ephemeral;
          break;
        case NoiseKind::Fixture:
          ++counters.fixture;
          break;
        case NoiseKind::ScanDoc:
          ++counters.scan_doc;
          break;
      }
      continue;
    }
    contradictions::QueuedPair row;
    // The import and native columns carry age here, not origin: import is the older chunk. A 20%
    // fact from January and a 25% fact from March give import_value 20% and native_value 25%.
    row.import_chunk_id = older.id;
    row.native_chunk_id = newer.id;
    row.slot = std::string(contradictions::kAutoSlot);
    row.import_value = cand.older_values;
    row.native_value = cand.newer_values;
    row.import_text = older.text;
    row.native_text = newer.text;
    row.import_scope = older.scope;
    row.native_scope = newer.scope;
    row.cosine = cand.cosine;
    row.status = "candidate";
    auto inserted = contradictions::insert_pair(c, row);
    if (!inserted) return fail(inserted.error());
    // A pair that is already stored adds 0, which is how later scans get past the pairs queued
    // before.
    counters.queued += static_cast<std::uint64_t>(*inserted);
  }
  return {};
}

// In a group headed by b, member a is written as group b, is_canonical 0, superseded_by b; b's own
// row has group b, is_canonical 1 and a NULL superseded_by.
Status write_near_dup_row(db::Connection& c, std::string_view member, std::string_view canonical) {
  const bool is_canonical = member == canonical;
  auto st = c.cached(
      "INSERT OR REPLACE INTO memory_fact_groups (chunk_id, group_id, is_canonical, superseded_by, "
      "reason) "
      "VALUES (?1, ?2, ?3, ?4, 'near_dup')");
  if (!st) return fail(st.error());
  const std::optional<std::string_view> by = is_canonical ? std::nullopt : std::optional(canonical);
  if (auto b = st->bind_all(member, canonical, is_canonical ? 1 : 0, by); !b) return b;
  auto done = st->step();
  if (!done) return fail(done.error());
  return {};
}

// The condition on the stored tag is tested again in SQL because the caller decided from a chunk
// loaded before the computation; a tag set since then is kept.
void set_canonical_tag(db::Connection& c, std::string_view canonical, std::string_view tag) {
  (void)c.execute(
      "UPDATE memory_chunks SET chunk_tag = ?2 WHERE id = ?1 AND (chunk_tag IS NULL OR chunk_tag = "
      "'')",
      canonical, tag);
}

// Starts from index 0 and replaces the best on `>=`, so with equal ranks at 0 and 2 the answer is
// 2. An empty span would also give 0, which the caller could not use as an index.
std::size_t pick_canonical(std::span<const DedupChunk* const> members) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < members.size(); ++i)
    if (compare_canonical_rank(*members[i], *members[best]) >= 0) best = i;
  return best;
}

Status mark_checked(db::Connection& c, std::span<const std::string_view> ids) {
  auto st = c.prepare("INSERT OR IGNORE INTO memory_dedup_checked (chunk_id) VALUES (?1)");
  if (!st) return fail(st.error());
  // The reset comes before each bind because SQLite refuses to bind a statement that was stepped
  // and not reset.
  for (const std::string_view id : ids) {
    (void)st->reset();
    if (!st->bind(1, id)) continue;
    (void)st->step();
  }
  return {};
}

Result<ScanInput> load_scan_input(db::Database& db) {
  return db.with([](db::Connection& c) -> Result<ScanInput> {
    if (auto s = ensure_dedup_tables(c); !s) return fail(s.error());
    ScanInput input;
    auto chunks = load_dedup_chunks(c, "[dedup]");
    if (!chunks) return fail(chunks.error());
    input.chunks = std::move(*chunks);
    auto excluded = load_excluded_ids(c);
    if (!excluded) return fail(excluded.error());
    input.excluded = std::move(*excluded);
    return input;
  });
}

// Works on `counts`, a copy of the report, and assigns it back as the last step. The copy brings
// along the chunk and pair counts that scan() filled in, so they survive the assignment.
Status apply_scan(db::Database& db, std::span<const DedupChunk> chunks,
                  const ScanComputation& computed, FactGroupScanReport& report) {
  return db.with([&](db::Connection& c) -> Status {
    FactGroupScanReport counts = report;
    auto written = db::in_write_transaction<bool>(c, [&](db::Connection& c) -> Result<bool> {
      // Read inside the transaction because the lock was free during the computation: chunks
      // archived in that time must get neither a group row nor a candidate.
      auto live = active_chunk_ids(c);
      if (!live) return fail(live.error());

      QueueCounters queue;
      if (auto s =
              queue_value_conflicts(c, chunks, computed.candidates, *live, kScanQueueCap, queue);
          !s)
        return fail(s.error());
      counts.value_conflicts_queued = queue.queued;
      counts.skipped_ephemeral = queue.ephemeral;
      counts.skipped_fixture = queue.fixture;
      counts.skipped_scan_doc = queue.scan_doc;

      // Counted anew here and not taken from `computed`, since a computed group can lose members
      // before it is written.
      counts.groups = 0;
      counts.demoted = 0;
      for (const auto& group : computed.groups) {
        std::vector<const DedupChunk*> members;
        for (const std::size_t pos : group)
          if (live->contains(chunks[pos].id)) members.push_back(&chunks[pos]);
        // A group of two with one member archived meanwhile has nothing left to be a duplicate of,
        // so its survivor gets no row.
        if (members.size() < 2) continue;
        ++counts.groups;
        // Chosen among the live members, so an archived chunk cannot head the group.
        const DedupChunk& canonical = *members[pick_canonical(members)];
        for (const DedupChunk* m : members) {
          if (auto s = write_near_dup_row(c, m->id, canonical.id); !s) return fail(s.error());
          // Compares addresses, which works because `members` and `canonical` both point into
          // `chunks`. A group of three adds 2.
          if (m != &canonical) ++counts.demoted;
        }
        if (canonical.chunk_tag.empty())
          if (const auto tag = group_tag(members)) set_canonical_tag(c, canonical.id, *tag);
      }

      // Covers the whole load, chunks without a partner included, and shares the transaction, so a
      // failed scan marks nothing. The views borrow the ids from `chunks`.
      std::vector<std::string_view> ids;
      ids.reserve(chunks.size());
      for (const DedupChunk& chunk : chunks) ids.push_back(chunk.id);
      if (auto s = mark_checked(c, ids); !s) return fail(s.error());
      return true;
    });
    if (!written) return fail(written.error());
    // Comes after the transaction, so a scan that was rolled back leaves the cache as it was. A
    // scan that found nothing clears it too.
    clear_prompt_cache(c);
    report = counts;
    return {};
  });
}

// The lock is held for the load and again for the write, but not for the pairing between them. The
// lambda fills `computed` and reads `input` by reference, so run_on_compute_thread must not return
// while it is still running.
Result<FactGroupScanReport> scan(db::Database& db, double min_cosine, double min_overlap) {
  auto input = load_scan_input(db);
  if (!input) return fail(input.error());
  ScanComputation computed;
  if (auto s = run_on_compute_thread([&] {
        computed = compute_scan_groups(input->chunks, input->excluded, min_cosine, min_overlap);
      });
      !s)
    return fail(s.error());
  // These three must be set before apply_scan, which copies the report and adds its own counters
  // to the copy.
  FactGroupScanReport report{};
  report.chunks = input->chunks.size();
  report.pairs_over_cosine = computed.pairs_over_cosine;
  report.pairs_passing_overlap = computed.pairs_passing_overlap;
  if (auto s = apply_scan(db, input->chunks, computed, report); !s) return fail(s.error());
  return report;
}

}  // namespace orv::memory::fact_groups
