// Derived data of memory chunks filled in after the fact: the chunk tag from
// a leading "[TAG]" of the text, the event time (`valid_at`) path by path,
// and the whole `memory_refs` table rebuilt from the chunk texts.
//
// Each call takes the Database's lock once for its run. The tag write and the
// reference rebuild are each one BEGIN IMMEDIATE transaction, so a failure or
// a killed process leaves the store as it was. Rows whose columns cannot be
// read in their types are passed over. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "memory/row_records.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::backfills {

// What a tag backfill found, and with `apply` wrote.
struct TagBackfill {
  std::int64_t total = 0;           // chunks in memory_chunks
  std::int64_t already_tagged = 0;  // chunks with a chunk_tag
  std::uint64_t untagged_read = 0;  // untagged rows read
  std::uint64_t would_tag = 0;      // of those, rows whose text leads with a known tag
  // (tag, rows) for every tag found, largest count first, ties by tag.
  std::vector<std::pair<std::string, std::uint64_t>> by_tag;
  std::uint64_t written = 0;  // update statements run (0 without apply)
  friend bool operator==(const TagBackfill&, const TagBackfill&) = default;
};

// Counts the chunks, reads every untagged one and takes its tag from the
// leading tag of its text (memory::leading_tag). With `apply`, inside one
// IMMEDIATE transaction that also holds the read: drops the update trigger
// `memory_chunks_au` (the text does not change, so the full-text rows need no
// rewrite), sets chunk_tag by rowid and lays the trigger again from the memory
// schema. Any failure rolls all of it back: trigger and tags stay as they were.
Result<TagBackfill> backfill_chunk_tags(db::Database& db, bool apply);

// (path, chunks) of every path, by path: with `force` all chunks of each
// path, otherwise only those whose valid_at is NULL (paths without such a
// chunk are left out).
Result<std::vector<PathChunkCount>> event_time_paths(db::Database& db, bool force);

// Sets valid_at to `at` for the chunks of `path` (without `force` only where
// it is NULL); the number of rows changed.
Result<std::int64_t> set_path_valid_at(db::Database& db, bool force, std::string_view path,
                                       std::string_view at);

// Every chunk's (id, text), by id.
Result<std::vector<ChunkText>> all_chunk_texts(db::Database& db);

// Counters of a reference rebuild; added to, never reset.
struct RefCounters {
  std::uint64_t chunks = 0;
  std::uint64_t extracted = 0;
  std::uint64_t resolved = 0;
  friend bool operator==(const RefCounters&, const RefCounters&) = default;
};

// Finds the references of each chunk of `chunks` and their targets under the
// project folder of `workspace` (the disk is read before the lock is taken),
// then, in one IMMEDIATE transaction, empties memory_refs and stores them.
// A chunk deleted since `chunks` was read gets no rows. The counters cover
// every chunk given; on failure the old references stay.
Status rebuild_refs(db::Database& db, const std::vector<ChunkText>& chunks, RefCounters& counters,
                    const std::filesystem::path& workspace);

}  // namespace orv::memory::backfills
