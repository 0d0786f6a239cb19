// The incremental writer of one source's rows and its per-chunk steps.
#include "memory/sync_rows.h"

#include <fmt/format.h>

#include <cstring>
#include <map>

#include "db/database.h"
#include "memory/keygen.h"
#include "memory/receipts.h"
#include "memory/refs.h"
#include "memory/stderr_line.h"
#include "util/env.h"

namespace orv::memory::sync {
namespace {

// The order matters beyond reading: carry_chunk_state takes the first untaken row with a matching
// hash, so rows nearer the top of the source donate their state first, with the id breaking ties
// on the same line.
constexpr std::string_view kPriorRows =
    "SELECT id, hash, pinned, archived, invalid_at, invalid_class, superseded_at, importance, "
    "review_after, created_at FROM memory_chunks WHERE path = ?1 ORDER BY start_line, id";
// Picks only rows with some state worth keeping. COALESCE turns a NULL pinned or archived into 0,
// so both can be read as plain integers, while invalid_at and importance stay optional.
constexpr std::string_view kPreservedFlags =
    "SELECT id, COALESCE(pinned,0), COALESCE(archived,0), invalid_at, importance FROM memory_chunks "
    "WHERE path = ?1 AND (COALESCE(pinned,0) != 0 OR COALESCE(archived,0) != 0 OR invalid_at IS NOT "
    "NULL OR importance IS NOT NULL)";
constexpr std::string_view kDeleteVector = "DELETE FROM memory_embeddings WHERE chunk_id = ?1";
constexpr std::string_view kDeleteChunk = "DELETE FROM memory_chunks WHERE id = ?1";
// SQLite's two-argument max yields NULL when either side is NULL, so a NULL invalid_at stays NULL.
// With both present the later value is stored, which keeps a row from becoming invalid before it
// was created.
constexpr std::string_view kReapplyFlags =
    "UPDATE memory_chunks SET pinned = ?2, archived = ?3, invalid_at = max(?4, created_at), "
    "importance = ?5 WHERE id = ?1";
constexpr std::string_view kSelfPrincipal =
    "SELECT id FROM principals WHERE is_self = 1 AND merged_into IS NULL LIMIT 1";
constexpr std::string_view kInsertVector =
    "INSERT OR REPLACE INTO memory_embeddings (chunk_id, embedding, model)\nVALUES (?1, ?2, ?3)";
// Two rules apply here. Columns under COALESCE keep the new row's own value where the donor has
// NULL, but invalid_at, invalid_class and superseded_at are copied as they are, so a NULL in the
// donor clears them.
constexpr std::string_view kCarryState =
    "UPDATE memory_chunks SET pinned = COALESCE(?1, pinned), archived = COALESCE(?2, archived), "
    "invalid_at = ?3, invalid_class = ?4, superseded_at = ?5, importance = COALESCE(?6, importance), "
    "review_after = COALESCE(?7, review_after), created_at = COALESCE(?8, created_at) WHERE id = ?9";
constexpr std::string_view kDeleteRefs = "DELETE FROM memory_refs WHERE chunk_id = ?1";
constexpr std::string_view kInsertRef =
    "INSERT OR IGNORE INTO memory_refs (chunk_id, kind, raw, target, offset)\nVALUES (?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kWatermark =
    "INSERT INTO memory_files (path, content_hash, indexed_at) VALUES (?1, ?2, datetime('now')) "
    "ON CONFLICT(path) DO UPDATE SET content_hash = excluded.content_hash, indexed_at = "
    "excluded.indexed_at";
// DO UPDATE changes the existing row in place, so columns it doesn't list, such as created_at and
// review_after, survive a rewrite. INSERT OR REPLACE would drop the row and lose them.
constexpr std::string_view kUpsertChunk =
    "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, extractor_backend, "
    "scope, chunk_tag, principal_id, project_id, valid_at, source_url, source_host, source_ref)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)\n"
    "ON CONFLICT(id) DO UPDATE SET path=excluded.path, start_line=excluded.start_line, "
    "end_line=excluded.end_line, text=excluded.text, hash=excluded.hash, model=excluded.model, "
    "extractor_backend=excluded.extractor_backend, scope=excluded.scope, chunk_tag=excluded.chunk_tag, "
    "principal_id=COALESCE(excluded.principal_id, memory_chunks.principal_id), "
    "project_id=COALESCE(excluded.project_id, memory_chunks.project_id), "
    "valid_at=COALESCE(excluded.valid_at, memory_chunks.valid_at), "
    "source_url=COALESCE(excluded.source_url, memory_chunks.source_url), "
    "source_host=COALESCE(excluded.source_host, memory_chunks.source_host), "
    "source_ref=COALESCE(excluded.source_ref, memory_chunks.source_ref)";

// A statement run once per item with fresh binds.
template <class... Args>
Status run(db::Statement& st, const Args&... args) {
  // SQLite refuses new binds on a statement that has been stepped and not reset, so the reset
  // comes first. It also makes a statement reusable after an earlier run.
  if (auto r = st.reset(); !r) return r;
  if (auto b = st.bind_all(args...); !b) return b;
  // Steps until the statement reports that it is done; rows it might return are discarded.
  for (;;) {
    auto row = st.step();
    if (!row) return fail(row.error());
    if (!*row) return {};
  }
}

// A view of the floats in native byte order, not a copy: 3 floats give 12 bytes. The vector must
// outlive the statement run that binds it.
std::span<const std::byte> blob_of(const std::vector<float>& v) {
  return std::as_bytes(std::span<const float>(v));
}

struct Flags {
  std::int64_t pinned = 0;
  std::int64_t archived = 0;
  std::optional<std::string> invalid_at;
  std::optional<std::int64_t> importance;
};

// A snapshot by chunk id, which write_rows takes before it deletes or upserts anything. Failing to
// prepare or bind is an error and stops the write.
Result<std::map<std::string, Flags>> preserved_flags(db::Connection& c, std::string_view key) {
  auto st = c.prepare(kPreservedFlags);
  if (!st) return fail(st.error());
  if (auto b = st->bind(1, key); !b) return fail(b.error());
  std::map<std::string, Flags> out;
  for (;;) {
    auto row = st->step();
    // A row that cannot be read costs its flags only; the step error that
    // ends the scan is treated the same way.
    if (!row || !*row) break;
    auto id = st->read_text(0);
    auto pinned = st->read_int(1);
    auto archived = st->read_int(2);
    auto invalid_at = st->read_optional_text(3);
    auto importance = st->read_optional_int(4);
    if (!id || !pinned || !archived || !invalid_at || !importance) continue;
    out[*id] = Flags{*pinned, *archived, *invalid_at, *importance};
  }
  return out;
}

// A failed query and a missing row both give no value. The write then goes on, and the upsert
// keeps the principal already stored, if there is one.
std::optional<std::string> self_principal(db::Connection& c) {
  auto id = c.query_optional_text(kSelfPrincipal);
  if (!id) return std::nullopt;
  return *id;
}

// Read again for each upserted chunk, so every row records the value in force when it was written.
std::string extractor_backend() {
  return env::get("ORV_MEMORY_EXTRACTOR_BACKEND").value_or("unknown");
}

// The prepared statements of one write, reused for every chunk.
struct Statements {
  db::Statement delete_vector, delete_chunk, upsert, vector, reapply, delete_refs, insert_ref;
};

// Preparing everything up front means a statement that doesn't compile fails the write before any
// row has changed.
Result<Statements> prepare_all(db::Connection& c) {
  Statements s;
  // Pairs each member with its SQL. A statement added to Statements needs an entry here too, or it
  // stays default-constructed when the write tries to run it.
  std::pair<db::Statement*, std::string_view> all[] = {
      {&s.delete_vector, kDeleteVector}, {&s.delete_chunk, kDeleteChunk}, {&s.upsert, kUpsertChunk},
      {&s.vector, kInsertVector},        {&s.reapply, kReapplyFlags},     {&s.delete_refs, kDeleteRefs},
      {&s.insert_ref, kInsertRef}};
  for (auto& [st, sql] : all) {
    auto p = c.prepare(sql);
    if (!p) return fail(p.error());
    *st = std::move(*p);
  }
  return s;
}

// For valid_at the chunk's own value wins, then event_time, then whatever the row already holds;
// the principal follows the same order with `self` in the middle. A default passed in here
// therefore overrides a stored value, and only NULL leaves the stored one alone.
Status upsert_chunk(Statements& s, const Chunk& chunk, const std::optional<std::vector<float>>& vector,
                    const std::optional<std::string>& event_time, const std::string& model,
                    const std::optional<std::string>& self) {
  // Without a source URL the host is bound as NULL, not as empty text, so the upsert's COALESCE
  // keeps the stored host.
  const std::optional<std::string> host =
      chunk.source_url ? std::optional(source_host(*chunk.source_url)) : std::nullopt;
  if (auto r = run(s.upsert, chunk.id, chunk.path, static_cast<std::int64_t>(chunk.start_line),
                   static_cast<std::int64_t>(chunk.end_line), chunk.text, chunk.hash, model,
                   extractor_backend(), chunk.scope, chunk.chunk_tag,
                   chunk.principal_id ? chunk.principal_id : self, chunk.project_id,
                   chunk.valid_at ? chunk.valid_at : event_time, chunk.source_url, host, chunk.source_ref);
      !r) {
    return r;
  }
  // Without a vector no embedding row is written, and unembedded_chunk_ids will list the chunk
  // once its old vector is gone.
  if (vector && !vector->empty()) {
    if (auto r = run(s.vector, chunk.id, blob_of(*vector), model); !r) return r;
  }
  return {};
}

// A key failure leaves the chunk unkeyed; the write goes on.
void write_question_keys(db::Connection& c, const ChunkWrite& w) {
  const std::size_t n = w.chunk.question_keys.size();
  // Keys are written all together or not at all: 3 keys with 2 vectors writes none, so no key is
  // stored without its vector.
  if (n == 0 || w.key_vectors.size() < n) return;
  (void)keygen::ensure_key_tables(c);
  if (auto r = keygen::replace_chunk_keys(c, w.chunk.id, w.chunk.question_keys, w.key_vectors); !r) {
    write_stderr_line(fmt::format("[memory.sync] question-key write failed for {} ({}); fact stays unkeyed",
                                  w.chunk.id, r.error().chain()));
  }
}

// The old rows go first because INSERT OR IGNORE only adds: citations that have left the text
// would otherwise remain. A reference that breaks a uniqueness constraint is skipped without
// failing the write.
Status write_chunk_refs(Statements& s, const std::string& chunk_id, const std::vector<ChunkRef>& refs) {
  if (auto r = run(s.delete_refs, chunk_id); !r) return r;
  for (const ChunkRef& ref : refs) {
    if (auto r = run(s.insert_ref, chunk_id, ref.kind, ref.raw, ref.target, ref.offset); !r) return r;
  }
  return {};
}

// Runs inside the transaction opened by replace_file_chunks. Prior rows and flags are read before
// the first delete, since the stale rows that donate their state no longer exist when
// carry_chunk_state runs. On failure `counts` may be partly filled, and the caller discards it.
Status write_rows(db::Connection& c, const FileWrite& w, WriteCounts& counts) {
  auto prior = load_prior_rows(c, w.key);
  if (!prior) return fail(prior.error());
  auto flags = preserved_flags(c, w.key);
  if (!flags) return fail(flags.error());
  auto s = prepare_all(c);
  if (!s) return fail(s.error());
  const std::optional<std::string> self = self_principal(c);

  for (const std::string& id : w.stale_ids) {
    if (auto r = run(s->delete_vector, id); !r) return r;
    if (auto r = run(s->delete_chunk, id); !r) return r;
    // changes() reports the most recent statement only, so it must directly follow the chunk
    // delete. A stale id that has no row adds 0.
    counts.deleted += static_cast<std::uint64_t>(c.changes());
  }
  // Clears old vectors even for chunks that come without a new one, so an embedding of the earlier
  // text can't stay attached to the rewritten row.
  for (const ChunkWrite& cw : w.chunks) {
    if (auto r = run(s->delete_vector, cw.chunk.id); !r) return r;
  }

  std::vector<NewEntry> entries;
  // Ids that existed before this write. Their rows keep their own state, so they must not also
  // donate it to a new chunk with the same text hash.
  std::set<std::string> hold_back;
  for (const ChunkWrite& cw : w.chunks) {
    if (auto r = upsert_chunk(*s, cw.chunk, cw.vector, w.event_time, w.model, self); !r) return r;
    write_question_keys(c, cw);
    if (auto f = flags->find(cw.chunk.id); f != flags->end()) {
      const Flags& kept = f->second;
      if (auto r = run(s->reapply, cw.chunk.id, kept.pinned, kept.archived, kept.invalid_at, kept.importance);
          !r) {
        return r;
      }
    }
    // A chunk without citations keeps the rows it had.
    if (!cw.refs.empty()) {
      if (auto r = write_chunk_refs(*s, cw.chunk.id, cw.refs); !r) return r;
    }
    ++counts.written;
    // Sorts the written chunks: a known id is held back, and an unknown one becomes an entry that
    // looks for a donor.
    if (w.prior_ids.contains(cw.chunk.id))
      hold_back.insert(cw.chunk.id);
    else
      entries.push_back({cw.chunk.id, cw.chunk.hash});
  }

  // Must follow the upserts, because it updates the rows of the new ids and these have to exist by
  // then.
  if (auto r = carry_chunk_state(c, *prior, entries, hold_back); !r) return r;
  // Committed together with the rows, so a rolled-back write leaves the old hash in place and the
  // source still counts as changed.
  if (auto r = c.execute(kWatermark, w.key, w.content_hash); !r) return fail(r.error());
  // Both sizes are made signed before subtracting. With 5 stale ids and 2 new entries 3 rows are
  // lost; with 2 and 5 the result is -3 and no receipt is written, where unsigned arithmetic would
  // wrap to a huge count.
  const std::int64_t lost =
      static_cast<std::int64_t>(w.stale_ids.size()) - static_cast<std::int64_t>(entries.size());
  if (lost > 0) {
    receipts::record_removal(c, "source file edited", lost);
    counts.receipt_rows = static_cast<std::uint64_t>(lost);
  }
  return {};
}

}  // namespace

// Without a slash find returns npos and substr takes the whole text. "host/a/b" gives "host", and
// a leading slash gives an empty string.
std::string source_host(std::string_view source_url) {
  return std::string(source_url.substr(0, source_url.find('/')));
}

// Passes no event time and no self principal, so those defaults never replace stored values here.
// Unlike write_rows it doesn't delete an old vector first: calling it without a vector leaves the
// stored embedding in place.
Status upsert_chunk(db::Connection& c, const Chunk& chunk, const std::optional<std::vector<float>>& vector,
                    const std::string& model) {
  // Only `upsert` and `vector` get prepared; the other members stay empty and must not be run from
  // here.
  Statements s;
  for (auto [st, sql] : {std::pair{&s.upsert, kUpsertChunk}, std::pair{&s.vector, kInsertVector}}) {
    auto p = c.prepare(sql);
    if (!p) return fail(p.error());
    *st = std::move(*p);
  }
  return upsert_chunk(s, chunk, vector, std::nullopt, model, std::nullopt);
}

std::vector<ChunkRef> chunk_refs(std::string_view text, const std::filesystem::path& root) {
  std::vector<memory::refs::MemoryRef> found = memory::refs::resolve_refs(text);
  // Leaves before the target lookup, so a text without citations never touches the disk.
  if (found.empty()) return {};
  memory::refs::resolve_file_targets(found, root);
  std::vector<ChunkRef> out;
  out.reserve(found.size());
  for (auto& ref : found) {
    out.push_back({std::string(memory::refs::kind_text(ref.kind)), std::move(ref.raw), std::move(ref.target),
                   static_cast<std::int64_t>(ref.offset)});
  }
  return out;
}

Result<std::vector<PriorChunkRow>> load_prior_rows(db::Connection& c, std::string_view key) {
  auto st = c.prepare(kPriorRows);
  if (!st) return fail(st.error());
  if (auto b = st->bind(1, key); !b) return fail(b.error());
  std::vector<PriorChunkRow> rows;
  for (;;) {
    auto more = st->step();
    if (!more) return fail(more.error());
    if (!*more) return rows;
    PriorChunkRow row;
    // Holds the first column error of the row. The remaining columns are still read, and the row
    // is rejected once, after the last of them.
    std::optional<Error> bad;
    auto take = [&bad](auto read, auto& into) {
      if (read)
        into = std::move(*read);
      else if (!bad)
        bad = read.error();
    };
    take(st->read_text(0), row.id);
    std::optional<std::string> hash;
    take(st->read_optional_text(1), hash);
    take(st->read_optional_int(2), row.pinned);
    take(st->read_optional_int(3), row.archived);
    take(st->read_optional_text(4), row.invalid_at);
    take(st->read_optional_text(5), row.invalid_class);
    take(st->read_optional_text(6), row.superseded_at);
    take(st->read_optional_int(7), row.importance);
    take(st->read_optional_text(8), row.review_after);
    take(st->read_optional_text(9), row.created_at);
    if (bad) return fail(std::move(*bad));
    // A NULL hash becomes empty text, which carry_chunk_state never matches, so such a row can
    // donate only by id.
    row.hash = hash.value_or("");
    rows.push_back(std::move(row));
  }
}

// Works in two passes, so that every id match claims its row before any hash match can take it.
// Each prior row donates by hash at most once: with two prior rows and three entries sharing a
// hash, the first two entries get a donor in order and the third keeps the state it was inserted
// with.
Status carry_chunk_state(db::Connection& c, const std::vector<PriorChunkRow>& prior,
                         const std::vector<NewEntry>& entries, const std::set<std::string>& hold_back) {
  std::vector<bool> taken(prior.size(), false);
  // Held-back rows start out as taken, which closes them to the hash pass; the id pass doesn't
  // look at this mark.
  for (std::size_t k = 0; k < prior.size(); ++k) taken[k] = hold_back.contains(prior[k].id);

  // Points into `prior`, which must stay unchanged until the updates below have run.
  std::vector<const PriorChunkRow*> donor(entries.size(), nullptr);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (std::size_t k = 0; k < prior.size(); ++k) {
      if (prior[k].id == entries[i].id) {
        donor[i] = &prior[k];
        taken[k] = true;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Skips entries already served by id, and those with an empty hash, which would otherwise
    // match prior rows whose hash was NULL.
    if (donor[i] || entries[i].hash.empty()) continue;
    for (std::size_t k = 0; k < prior.size(); ++k) {
      if (!taken[k] && prior[k].hash == entries[i].hash) {
        donor[i] = &prior[k];
        taken[k] = true;
        break;
      }
    }
  }

  // Prepared on the first donor found, so a write that carries nothing over prepares nothing.
  std::optional<db::Statement> st;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const PriorChunkRow* d = donor[i];
    if (!d) continue;
    if (!st) {
      auto p = c.prepare(kCarryState);
      if (!p) return fail(p.error());
      st = std::move(*p);
    }
    // The donor supplies the state, but the id bound last is the new entry's, so that row is the
    // one updated.
    if (auto r = run(*st, d->pinned, d->archived, d->invalid_at, d->invalid_class, d->superseded_at,
                     d->importance, d->review_after, d->created_at, entries[i].id);
        !r) {
      return r;
    }
  }
  return {};
}

Result<WriteCounts> replace_file_chunks(db::Database& db, const FileWrite& write) {
  return db.with([&](db::Connection& c) -> Result<WriteCounts> {
    // IMMEDIATE takes the write lock at once, so no other writer can change the rows between the
    // snapshot and the updates. If it fails, no transaction is open and there is nothing to roll
    // back.
    if (auto b = c.execute_batch("BEGIN IMMEDIATE"); !b) return fail(b.error());
    WriteCounts counts;
    Status st = write_rows(c, write, counts);
    if (st) {
      // A failed COMMIT can leave the transaction open, so its error is passed to the rollback
      // below like that of any failed statement.
      if (auto done = c.execute_batch("COMMIT"); !done) st = done;
    }
    if (!st) {
      (void)c.execute_batch("ROLLBACK");
      // Returns the error that stopped the write; the outcome of the ROLLBACK itself is ignored so
      // that it can't hide the cause.
      return fail(st.error());
    }
    return counts;
  });
}

}  // namespace orv::memory::sync
