// The question key store: schema, mirror repair and the key writers.
#include "memory/keygen.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "db/database.h"
#include "memory/embeddings.h"
#include "memory/keygen_llm.h"
#include "util/text.h"

namespace orv::memory::keygen {

namespace {

// The delete trigger is ours: without it a cascade from memory_chunks would
// leave mirror rows whose rowids a later key takes, and that key's mirror
// insert would fail.
constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS memory_chunk_keys (id        TEXT PRIMARY KEY,"
    "chunk_id  TEXT NOT NULL REFERENCES memory_chunks(id) ON DELETE CASCADE,"
    "kind      TEXT NOT NULL DEFAULT 'question',text      TEXT NOT NULL,"
    "embedding BLOB NOT NULL,model     TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_chunk_keys_chunk ON memory_chunk_keys(chunk_id);"
    "CREATE INDEX IF NOT EXISTS idx_chunk_keys_model ON memory_chunk_keys(model);"
    "CREATE VIRTUAL TABLE IF NOT EXISTS memory_key_fts USING fts5(chunk_id UNINDEXED, text);"
    "CREATE TRIGGER IF NOT EXISTS memory_chunk_keys_ad AFTER DELETE ON memory_chunk_keys BEGIN "
    "DELETE FROM memory_key_fts WHERE rowid = old.rowid; END;";

// `insert_key` binds 1 to 4 in one call and then 5 and 6 singly, so the order of the columns here
// and of the binds there must change together.
constexpr std::string_view kInsertKey =
    "INSERT INTO memory_chunk_keys (id, chunk_id, kind, text, embedding, model) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// The rowid is given explicitly because it is the only link between a key and its mirror row; both
// the trigger and `delete_key` go by it.
constexpr std::string_view kInsertMirror =
    "INSERT INTO memory_key_fts (rowid, chunk_id, text) VALUES (?1, ?2, ?3)";

// The mirror row goes first, so the trigger fired by the second statement finds nothing left to
// delete. If that second statement fails outside a transaction, a key without a mirror row
// remains, and the count check in `ensure_key_tables` then rebuilds the mirror.
Status delete_key(db::Connection& c, std::int64_t rowid) {
  if (auto n = c.execute("DELETE FROM memory_key_fts WHERE rowid = ?1", rowid); !n)
    return fail(n.error());
  if (auto n = c.execute("DELETE FROM memory_chunk_keys WHERE rowid = ?1", rowid); !n)
    return fail(n.error());
  return {};
}

Status insert_key(db::Connection& c, std::string_view id, std::string_view chunk_id,
                  std::string_view kind, std::string_view text, std::span<const float> vector,
                  const std::string& model) {
  auto st = c.prepare(kInsertKey);
  if (!st) return fail(st.error());
  // Held in a named local so that the bytes given to `bind` live until the statement has run.
  const std::string blob = vector_blob(vector);
  if (auto b = st->bind_all(id, chunk_id, kind, text); !b) return b;
  if (auto b = st->bind(5, std::as_bytes(std::span(blob))); !b) return b;
  if (auto b = st->bind(6, model); !b) return b;
  // An `id` that already exists fails here on the primary key, before the mirror is touched, so
  // callers delete the old row first.
  if (auto r = st->step(); !r) return fail(r.error());
  // Must be read before the mirror insert, which can change the connection's last rowid.
  const std::int64_t rowid = c.last_insert_rowid();
  if (auto n = c.execute(kInsertMirror, rowid, chunk_id, text); !n) return fail(n.error());
  return {};
}

// Gathers the full list before returning, so that callers can delete from the same table without a
// read still open on it.
Result<std::vector<std::int64_t>> rowids(db::Connection& c, std::string_view sql,
                                         std::string_view arg) {
  auto st = c.prepare(sql);
  if (!st) return fail(st.error());
  if (auto b = st->bind(1, arg); !b) return fail(b.error());
  std::vector<std::int64_t> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    out.push_back(st->column_int(0));
  }
  return out;
}

}  // namespace

Status insert_chunk_key(db::Connection& c, std::string_view id, std::string_view chunk_id,
                        std::string_view text, std::span<const float> vector, const std::string& model) {
  return insert_key(c, id, chunk_id, key_kind(text), text, vector, model);
}

Status rewrite_key_vector(db::Connection& c, std::string_view id, std::span<const float> vector,
                          const std::string& model) {
  auto st = c.prepare("SELECT rowid, chunk_id, kind, text FROM memory_chunk_keys WHERE id = ?1");
  if (!st) return fail(st.error());
  if (auto b = st->bind(1, id); !b) return b;
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return {};
  const std::int64_t rowid = st->column_int(0);
  // Chunk id, kind and text are copied out now, because the reset below ends access to the row and
  // `delete_key` then removes it.
  auto chunk_id = st->read_text(1);
  if (!chunk_id) return fail(chunk_id.error());
  auto kind = st->read_text(2);
  if (!kind) return fail(kind.error());
  auto text = st->read_text(3);
  if (!text) return fail(text.error());
  if (auto r = st->reset(); !r) return r;  // no read open on the table it rewrites
  if (auto s = delete_key(c, rowid); !s) return s;
  // The stored kind is passed on instead of being worked out again: a "self" key whose text ends
  // with "?" would otherwise turn into a "question" key.
  return insert_key(c, id, *chunk_id, *kind, *text, vector, model);
}

Status ensure_key_tables(db::Connection& c) {
  if (auto s = c.execute_batch(kSchema); !s) return s;
  auto keys = c.query_int("SELECT COUNT(*) FROM memory_chunk_keys");
  if (!keys) return fail(keys.error());
  auto mirrored = c.query_int("SELECT COUNT(*) FROM memory_key_fts");
  if (!mirrored) return fail(mirrored.error());
  // Only the counts are compared, 5 keys against 4 mirror rows say, so writers have to keep the
  // texts and rowids of the two tables in step themselves.
  if (*keys == *mirrored) return {};
  // The mirror is emptied first because the copy uses the key rows' own rowids and would collide
  // with rows left in place.
  return c.execute_batch(
      "DELETE FROM memory_key_fts;"
      "INSERT INTO memory_key_fts (rowid, chunk_id, text) SELECT rowid, chunk_id, text FROM "
      "memory_chunk_keys;");
}

Status ensure_key_tables_locked(db::Database& db) {
  return db.with([](db::Connection& c) -> Status {
    if (auto s = ensure_key_tables(c); !s)
      return fail(s.error().context("create memory_chunk_keys table"));
    return {};
  });
}

std::string_view key_kind(std::string_view text) {
  // Only the ASCII question mark counts; a text ending in the full-width one is a "topic", and so
  // is an empty text.
  return util::trim(text).ends_with('?') ? "question" : "topic";
}

std::string vector_blob(std::span<const float> vector) {
  std::string out(vector.size() * sizeof(float), '\0');
  for (std::size_t i = 0; i < vector.size(); ++i) {
    auto bits = std::bit_cast<std::uint32_t>(vector[i]);
    // Swaps bytes only on big-endian machines, so the stored form is the same everywhere: 1.0f has
    // the bits 0x3F800000 and is written as 00 00 80 3F.
    if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
    std::memcpy(out.data() + i * sizeof(float), &bits, sizeof bits);
  }
  return out;
}

Result<std::int64_t> replace_chunk_keys(db::Connection& c, std::string_view chunk_id,
                                        const std::vector<std::string>& texts,
                                        const std::vector<std::vector<float>>& vectors) {
  auto old = rowids(c, "SELECT rowid FROM memory_chunk_keys WHERE chunk_id = ?1", chunk_id);
  if (!old) return fail(old.error());
  // The old keys must be gone before the inserts, since the new ids start again at "#q0" and would
  // clash with earlier ones on the primary key. With no texts or no vectors the chunk simply ends
  // up without keys and 0 is returned.
  for (const std::int64_t rowid : *old) {
    if (auto s = delete_key(c, rowid); !s) return fail(s.error());
  }
  const std::string model = embeddings::active_model_id();
  const std::size_t n = std::min(texts.size(), vectors.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string id = fmt::format("{}#q{}", chunk_id, i);
    if (auto s = insert_key(c, id, chunk_id, key_kind(texts[i]), texts[i], vectors[i], model); !s)
      return fail(s.error());
  }
  return static_cast<std::int64_t>(n);
}

// Works in three steps: select under the lock, embed without it, write under it again. The
// database may change during the embedding, so `write_chunk_keys` checks each fact again for keys
// written in the meantime.
Status write_self_keys(db::Database& db, std::string_view path, std::string_view stored,
                       const EmbedKeyTexts& embed) {
  // An empty `stored` would match every chunk of the path, because SQLite's instr finds an empty
  // string in any text.
  if (util::trim(stored).empty()) return {};
  auto facts = db.with([&](db::Connection& c) -> Result<std::vector<Fact>> {
    if (auto s = ensure_key_tables(c); !s) return fail(s.error().context("ensure key table"));
    // instr looks for the literal text and is case-sensitive, so "%" or "_" in a fact is not a
    // wildcard as it would be with LIKE.
    auto st = c.prepare(
        "SELECT mc.id, mc.text FROM memory_chunks mc WHERE mc.path = ?1 AND instr(mc.text, ?2) > 0 "
        "AND mc.invalid_at IS NULL AND NOT EXISTS (SELECT 1 FROM memory_chunk_keys k WHERE "
        "k.chunk_id = mc.id)");
    // Run at once as a lambda so that a failed prepare, bind or step leaves by one route and gets
    // the same error context.
    auto selected = [&]() -> Result<std::vector<Fact>> {
      if (!st) return fail(st.error());
      if (auto b = st->bind_all(path, stored); !b) return fail(b.error());
      std::vector<Fact> out;
      for (;;) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        out.push_back({st->column_text(0), st->column_text(1)});
      }
      return out;
    }();
    if (!selected) return fail(selected.error().context("select fresh stored facts"));
    return selected;
  });
  if (!facts) return fail(facts.error());
  // Returning here also spares the embedder a call with an empty list.
  if (facts->empty()) return {};

  std::vector<std::string> texts;
  texts.reserve(facts->size());
  for (const auto& fact : *facts) texts.push_back(fact.text);
  auto vectors = embed(texts);
  if (!vectors) return fail(vectors.error());
  // Vectors belong to facts by position only. With a shorter list `write_chunk_keys` would just
  // stop early, so a wrong count is reported before anything is written.
  if (vectors->size() != facts->size())
    return fail(fmt::format("self-key embed returned {} vectors for {} facts", vectors->size(),
                            facts->size()));
  if (auto s = write_chunk_keys(db, *facts, texts, *vectors); !s)
    return fail(s.error().context("write self keys"));
  return {};
}

Status write_provisional_keys(db::Database& db, std::string_view path, std::string_view fact) {
  return write_self_keys(db, path, fact, embed_key_texts);
}

Status write_chunk_keys(db::Database& db, const std::vector<Fact>& facts,
                        const std::vector<std::string>& texts,
                        const std::vector<std::vector<float>>& vectors) {
  return db.with([&](db::Connection& c) -> Status {
    const std::string model = embeddings::active_model_id();
    const std::size_t n = std::min({facts.size(), texts.size(), vectors.size()});
    for (std::size_t i = 0; i < n; ++i) {
      const Fact& fact = facts[i];
      if (vectors[i].empty()) continue;
      // A key of another kind means the fact has already been keyed properly, so a self key is not
      // added beside it. An older self key does not count here and is replaced below.
      auto keyed = c.query_int(
          "SELECT EXISTS(SELECT 1 FROM memory_chunk_keys WHERE chunk_id = ?1 AND kind != ?2)",
          fact.chunk_id, "self");
      if (!keyed) return fail(keyed.error());
      if (*keyed != 0) continue;
      const std::string id = fact.chunk_id + "#self";
      // The id is the primary key, so at most one row comes back. It is deleted with its mirror
      // row because inserting the same id again would fail.
      auto old = rowids(c, "SELECT rowid FROM memory_chunk_keys WHERE id = ?1", id);
      if (!old) return fail(old.error());
      for (const std::int64_t rowid : *old) {
        if (auto s = delete_key(c, rowid); !s) return s;
      }
      if (auto s = insert_key(c, id, fact.chunk_id, "self", fact.text, vectors[i], model); !s)
        return s;
    }
    return {};
  });
}

}  // namespace orv::memory::keygen
