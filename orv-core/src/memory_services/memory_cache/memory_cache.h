// The prompt memory cache: the result list of a memory search kept in
// `memory_cache` of memory.db for 300 seconds under the caller's key, so the
// same prompt in the same setting is answered without searching again.
//
// Thread-safe through the Database lock. A lookup waits for the lock; a
// store never does, so a search answer is never held back behind a write.
// Nothing is kept between calls; expired rows are left for the next store
// of their key or for a writer that empties the table.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::memory {
struct SearchResult;
}

namespace orv::memory_cache {

using Clock = std::chrono::system_clock;

// How long an entry stays valid after its store.
inline constexpr std::chrono::seconds kTimeToLive{300};

// The stored list of `key` while its expiry lies strictly after `now`;
// nothing without such a row.
Result<std::optional<std::string>> lookup(db::Database& db, std::string_view key,
                                          Clock::time_point now = Clock::now());

enum class StoreOutcome {
  Written,
  // The connection is read-only: nothing was written.
  NotWritten,
  // Another thread held the connection; the skip line was printed.
  SkippedBusy,
  // memory.db changed since the list was read: nothing was written.
  Stale,
};

// Stores `list` under `key` unless the connection is busy, in which case it
// prints "[memory_cache] store skipped — writer busy (search result returned
// without waiting)" and writes nothing.
Result<StoreOutcome> store(db::Database& db, std::string_view key, std::string_view list,
                           Clock::time_point now = Clock::now());

// Where memory.db's writes stood, as two connections see them: commits by
// other connections move `reader`'s data_version; writes through `writer`
// (the chunk writes of a sync, the cache's clear) its count of changes.
struct WriteMark {
  std::int64_t others = -1;
  std::int64_t own = -1;
  friend bool operator==(const WriteMark&, const WriteMark&) = default;
};
WriteMark write_mark(db::Database& reader, db::Database& writer);
// Like `store` on `writer`, but only when write_mark is still `before` once
// the writer is held: a list read before a sync's write and clear would
// otherwise outlive the clear by the whole time to live.
Result<StoreOutcome> store_if_unchanged(db::Database& reader, db::Database& writer, const WriteMark& before,
                                        std::string_view key, std::string_view list,
                                        Clock::time_point now = Clock::now());

// The write itself, under a lock the caller holds: replaces the key's row,
// expiring `now` + 300 s. Answers false, writing nothing, on a read-only
// connection.
Result<bool> store_row(db::Connection& c, std::string_view key, std::string_view list,
                       Clock::time_point now = Clock::now());

// A result list as the cache stores it: a compact JSON array of the records
// in rank order, `source_ref`, and `key_hit` and `rerank` inside the score
// breakdown, left out when absent.
std::string results_json(std::span<const memory::SearchResult> results);

}  // namespace orv::memory_cache
