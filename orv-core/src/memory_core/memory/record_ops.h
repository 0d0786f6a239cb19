// Small operations on one memory record or one short list of them, for the
// commands that read memory back by hand (`mem get`, `mem refs`) or flip one
// field of it (the pin of a chunk id, `mem page-link`, `mem unarchive`).
//
// Each call takes the Database's lock once for its whole run; no SQL
// transaction. A row whose columns cannot be read in their types is skipped.
// Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite_names.h"
#include "memory/row_records.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::record_ops {

// The chunk whose id is `key`; else the chunks whose path is `key`, in line
// order; else at most 50 chunks whose path begins with `key` (a LIKE
// pattern: its "%" and "_" are wildcards), by path and line. The first
// lookup that yields a readable row answers. A chunk without a scope is
// read with none. Failing to prepare or run a statement is the error.
Result<std::vector<MemoryGetRow>> get_chunks(db::Database& db, std::string_view key);

enum class PinState { NotFound, Updated };
struct PinOutcome {
  PinState state = PinState::NotFound;
  std::int64_t changed = 0;  // rows the update changed
};

// Sets `pinned` of the chunk `id` to `pinned` and empties memory_cache.
// NotFound (and nothing written, the cache kept) when no chunk has the id or
// the count cannot be read; a failing update is the error.
Result<PinOutcome> set_pinned(db::Database& db, std::string_view id, bool pinned);

// The references whose raw text matches either LIKE pattern, with the
// lines of their chunk, by path and start line, at most 200.
Result<std::vector<MemoryRefRow>> find_refs(db::Database& db, std::string_view pattern_a,
                                            std::string_view pattern_b);

// A chunk's place as read back after the page stamp; each part may be
// missing.
struct PageLinkResult {
  std::int64_t changed = 0;
  std::optional<std::string> path;
  std::optional<std::int64_t> start_line;
  std::optional<std::string> text;
  bool found = false;  // the chunk's row could be read back
};

// Stamps the chunk `id` with a page (source_url = `page_key`, source_host =
// `host`) and reads its path, start line and text back. Only a failing
// update is the error; the stamp stands whatever the read-back gives.
Result<PageLinkResult> stamp_page_link(db::Database& db, std::string_view id, std::string_view page_key,
                                       std::string_view host);

struct UnarchiveCounts {
  std::int64_t archived_matched = 0;
  std::int64_t restored = 0;
  friend bool operator==(const UnarchiveCounts&, const UnarchiveCounts&) = default;
};

// On a connection whose lock the caller holds: counts the archived chunks
// (the one with `id`, or all of them) and, unless `dry_run` or none
// matched, makes them live again and empties memory_cache. A failing count
// or update is the error.
Result<UnarchiveCounts> unarchive_chunks(db::Connection& c, const std::optional<std::string>& id, bool dry_run);

// unarchive_chunks under the Database's lock.
Result<UnarchiveCounts> unarchive_locked(db::Database& db, const std::optional<std::string>& id, bool dry_run);

}  // namespace orv::memory::record_ops
