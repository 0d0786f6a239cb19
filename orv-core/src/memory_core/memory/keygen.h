// The question key store of memory.db: the table `memory_chunk_keys` (a few
// short texts per chunk under which search should find it, each with its own
// vector) and its full-text mirror `memory_key_fts`, whose rows share the
// key rows' rowids.
//
// A delete trigger on the key table removes the mirror row in the same
// statement, so deleting a chunk (the cascade) or a key never leaves a stale
// mirror row behind to collide with a later key that reuses its rowid.
//
// The operations on a Connection run under a lock the caller holds; those on
// a Database take its lock themselves and never hold it across an embedding.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::keygen {

// Creates both tables, their indexes and the mirror's delete trigger when
// missing, and rebuilds the mirror from the key table when their row counts
// differ. Opens no transaction; the first failing statement ends it.
Status ensure_key_tables(db::Connection& c);
// The same under the database's lock; a failure carries the context
// "create memory_chunk_keys table".
Status ensure_key_tables_locked(db::Database& db);

// Replaces every key of `chunk_id` (self and card keys too) with the first
// min(texts, vectors) texts, ids "<chunk>#q0", "<chunk>#q1", ..., stamped
// with the active embedding model. Returns the number written. The caller
// holds the lock and, for all-or-nothing, the transaction. Fits
// db::ReplaceChunkKeys.
Result<std::int64_t> replace_chunk_keys(db::Connection& c, std::string_view chunk_id,
                                        const std::vector<std::string>& texts,
                                        const std::vector<std::vector<float>>& vectors);

// Inserts one key row `id` of `chunk_id` (kind by `key_kind`, stamped with
// `model`) and its mirror row. The caller holds the lock.
Status insert_chunk_key(db::Connection& c, std::string_view id, std::string_view chunk_id,
                        std::string_view text, std::span<const float> vector, const std::string& model);

// Gives key `id` a new vector stamped `model`, its id, chunk, kind and text
// kept, by writing the row anew with its mirror row: the key takes a new
// rowid, so that a reader that appends the rows above the last rowid it saw
// (the vector cache) loads the new vector. A key that is gone is left
// alone. The caller holds the lock.
Status rewrite_key_vector(db::Connection& c, std::string_view id, std::span<const float> vector,
                          const std::string& model);

// "question" when the text, trailing white space removed, ends with "?";
// otherwise "topic".
std::string_view key_kind(std::string_view text);

// A vector as stored: its floats one after another, little-endian, no header.
std::string vector_blob(std::span<const float> vector);

// One stored fact that may get a provisional key.
struct Fact {
  std::string chunk_id;
  std::string text;
  friend bool operator==(const Fact&, const Fact&) = default;
};

// Embeds key texts with the active model. Keys are embedded as queries
// (`embed_queries`), since the key legs of the search compare them with query
// vectors. The embedder is another module's; callers pass it in.
using EmbedKeyTexts =
    std::function<Result<std::vector<std::vector<float>>>(const std::vector<std::string>&)>;

// Provisional "self" keys for the facts of `path` just stored with `stored`:
// the valid chunks of that path whose text holds `stored` and that have no
// key yet. A blank `stored` does nothing. Error contexts: "ensure key table",
// "select fresh stored facts", "write self keys"; an embedding error comes
// back unchanged.
Status write_self_keys(db::Database& db, std::string_view path, std::string_view stored,
                       const EmbedKeyTexts& embed);

// write_self_keys with the active model's query embedder: the provisional
// key of a fact written outside the key cycle (`mem store`, say), so that
// search finds it by its own words before the cycle keys it. Errors as
// write_self_keys'.
Status write_provisional_keys(db::Database& db, std::string_view path, std::string_view fact);

// Writes "<chunk>#self" keys for the first n facts (n the shortest of the
// three lists), replacing an older self key, skipping a fact with an empty
// vector or one that has a key of another kind. No transaction: keys written
// before a failure stay.
Status write_chunk_keys(db::Database& db, const std::vector<Fact>& facts,
                        const std::vector<std::string>& texts,
                        const std::vector<std::vector<float>>& vectors);

}  // namespace orv::memory::keygen
