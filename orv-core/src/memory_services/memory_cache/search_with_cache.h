// Memory search for prompts through the prompt cache: the same text asked
// from the same place and work within 300 seconds is answered from
// `memory_cache` of memory.db; otherwise the search runs (in this process,
// or in the daemon over its local socket when ORV_WORKER_SOCKET_SEARCH is
// "1") and its hits are stored for the next identical question.
//
// Thread-safe: the reading handle serves the lookup and the search, the
// writing handle (or the reading one) the store, which never waits for a
// busy writer. Two identical searches at once both miss and both store.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::memory {
struct SearchResult;
}
namespace orv::brain {
struct Presence;
}

namespace orv::memory_cache {

using Hits = std::vector<memory::SearchResult>;

// The cache key of one question: activity type, ":", project name, ":",
// working folder, ":", the first 12 lower-case hex digits of the SHA-256 of
// `text` exactly as given; then "|scope=" and the scope unless it is absent,
// empty or "web"; "|project=" and the project unless absent or empty; and
// last "|top_k=" with the limit and "|fast=" with 1 or 0, so a list found
// for one limit or mode never answers another.
std::string prompt_cache_key(const brain::Presence& presence, std::string_view text,
                             std::size_t limit, const std::optional<std::string>& scope,
                             const std::optional<std::string>& project, bool fast);

// The key as the DEBUG lines show it: at most its first 60 bytes, cut back
// to a character boundary.
std::string_view key_preview(std::string_view key);

// The search that runs on a miss: (text, limit, scope, project) → hits in
// rank order, or the reason it failed.
using MissSearch = std::function<Result<Hits>(std::string_view, std::size_t,
                                              const std::optional<std::string>&,
                                              const std::optional<std::string>&)>;

// The hits for `text` at most `limit` long (ORV_MEMORY_TOP_K may replace the
// limit in the in-process search), in search order. A cache lookup that
// fails or finds a damaged text counts as a miss; a failed store is only
// reported under DEBUG. A failed search is returned as the error, and
// nothing is cached for it, so the caller can fall back to its own search;
// nor is a list whose search had a statement stopped by an interrupt
// (sqlite::InterruptWatch), which may be short.
// `writer` may be null: the store then goes through `reader`.
Result<Hits> search_with_cache(db::Database& reader, db::Database* writer,
                               const brain::Presence& presence, std::string_view text,
                               std::size_t limit, const std::optional<std::string>& scope,
                               const std::optional<std::string>& project);

// The same with the miss search given: for callers (and tests) that bring
// their own search in place of the in-process recall or the daemon.
Result<Hits> search_with_cache(db::Database& reader, db::Database* writer,
                               const brain::Presence& presence, std::string_view text,
                               std::size_t limit, const std::optional<std::string>& scope,
                               const std::optional<std::string>& project,
                               const MissSearch& search);

// Asks the daemon of this project (its socket .orv/daemon.sock under
// ORV_PROJECT_PATH, else the working folder) to "search" with "query",
// "top_k", and "scope" and "project" when given (even empty). Fails with the
// connection's or the daemon's error, "missing results field" when the
// reply's data has no "results", or the reader's error when it is not a
// list of search results.
Result<Hits> daemon_search(std::string_view query, std::size_t limit,
                           const std::optional<std::string>& scope,
                           const std::optional<std::string>& project);

// One request line to the daemon's socket at `socket_path` and the "data" of
// its reply line; fails on connection and I/O errors, and with the reply's
// "error" text (or "unknown error") when its "ok" is not true. `payload` is
// a JSON object text.
Result<std::string> socket_request(const std::string& socket_path, std::string_view command,
                                   std::string_view payload);

}  // namespace orv::memory_cache
