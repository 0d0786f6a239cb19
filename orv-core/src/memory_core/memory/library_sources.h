// The record operations on `memory_sources`, the one row per library
// document, and on the chunks that belong to a document by their `path`
// (the source key, "scan:" followed by the absolute path for a file).
//
// Each operation is one statement (the page lookup two, the URL and page
// stamps two), with its parameters bound by position, run under the
// database's lock for its own duration. Database errors are handed back
// unchanged, except where an entry says otherwise. Thread-safe: every call
// may run on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::sqlite {
class Statement;
}
namespace orv::memory::page_id {
struct PageId;
}

namespace orv::memory::library {

// One row of the library listing, in the listing's column order.
struct SourceRow {
  std::int64_t id = 0;
  std::string source_key;
  std::string kind;
  std::string display_name;
  std::optional<std::string> abs_path;
  std::optional<std::int64_t> bytes;
  std::int64_t chunk_count = 0;
  std::optional<std::int64_t> truncated_at_chunk;
  std::optional<std::string> card_state;
  std::optional<std::string> card_skipped_reason;
  bool watch = false;
  bool inject_opt_in = false;
  std::optional<std::string> last_synced_at;
  std::optional<std::string> broken_reason;
  friend bool operator==(const SourceRow&, const SourceRow&) = default;
};

// One row of the page lookup.
struct SourceSummary {
  std::int64_t id = 0;
  std::string display_name;
  std::string kind;
  std::int64_t chunk_count = 0;  // 0 when NULL
  std::optional<std::string> source_url;
  std::optional<std::string> created_at;  // absent when not readable as text
  friend bool operator==(const SourceSummary&, const SourceSummary&) = default;
};

// The two lists of the page lookup.
struct PageSources {
  std::vector<SourceSummary> this_page;  // filed for the page key itself
  std::vector<SourceSummary> same_site;  // filed for the site or a page below it
};

// Inserts the row of an indexed document (last_synced_at now, broken_reason
// NULL) or, for a known key, replaces kind, display_name, abs_path, bytes,
// extracted_chars, chunk_count and truncated_at_chunk, raises watch and
// inject_opt_in to the larger of stored and new (a re-add never clears a
// flag), stamps last_synced_at and clears broken_reason. The row keeps its
// id, created_at, card columns and source_url. `kind` is the document
// kind's label. Answers the rows changed.
Result<std::int64_t> upsert_source(db::Database& db, std::string_view source_key, std::string_view kind,
                                   std::string_view display_name, const std::filesystem::path& abs_path,
                                   std::optional<std::int64_t> bytes, std::int64_t extracted_chars,
                                   std::int64_t chunk_count, std::optional<std::uint64_t> truncated_at_chunk,
                                   bool watch, bool inject_opt_in);

// The row of a document whose reading failed: a new key gets the five
// columns and the defaults for the rest; a known key changes only its
// broken_reason. Answers the rows changed.
Result<std::int64_t> record_broken_source(db::Database& db, std::string_view source_key, std::string_view kind,
                                          std::string_view display_name, const std::filesystem::path& abs_path,
                                          std::string_view reason);

// last_synced_at now and broken_reason NULL on the row of the key.
Status mark_synced(db::Database& db, std::string_view source_key);

// broken_reason = `reason` and last_synced_at now on the row of the key.
Status mark_broken(db::Database& db, std::string_view source_key, std::string_view reason);

// card_state and card_skipped_reason NULL on the row of the key, so that the
// card is made again.
Status reset_card_state(db::Database& db, std::string_view source_key);

// Scope "doc:body" on every chunk of the path whose scope is not "doc:card".
Status mark_body_chunks(db::Database& db, std::string_view path);

// Every chunk of the path, archived ones and the card included.
Result<std::int64_t> count_path_chunks(db::Database& db, std::string_view path);

// The id of the row of the key; no such row is an error.
Result<std::int64_t> source_id_by_key(db::Database& db, std::string_view source_key);

// The key of the row of the id; nothing when there is no such row.
Result<std::optional<std::string>> source_key_by_id(db::Database& db, std::int64_t id);

// Whether the source is due for a sync: never synced, or synced at least
// max(interval_s, 1) seconds ago. Never fails: any failure, a missing row
// included, answers true.
bool is_sync_due(db::Database& db, std::int64_t id, std::int64_t interval_s);

// The sources filed for `page_key` and those filed for `site` (the site key
// itself, or any key below "site/"), each list newest first, at most `limit`
// rows, broken sources left out. The site is matched as a literal text, its
// "%" and "_" meaning only themselves. Both statements run under one hold of
// the lock; an unreadable row is left out; an error of either statement
// fails the lookup.
Result<PageSources> list_source_summaries(db::Database& db, std::string_view page_key, std::int64_t limit,
                                          std::string_view site);

// The listing statement's text, for callers that walk it with next_source_row.
extern const std::string_view kListSourcesSql;

// The next readable row of a statement of kListSourcesSql: rows with a
// column that cannot be read in its type are skipped; nothing at the end.
// A failing step is the error.
Result<std::optional<SourceRow>> next_source_row(sqlite::Statement& rows);

// Every source, by datetime(last_synced_at) descending then id descending;
// unreadable rows are skipped.
Result<std::vector<SourceRow>> list_sources(db::Database& db);

// Stamps a source filed from a URL: display_name, kind and source_url (the
// page key, NULL without a page id) on the row of the key; with a page id,
// then source_url and source_host on every chunk of "scan:" + the cached
// file's path (and any path it begins) whose source_url is still NULL.
Status stamp_url_source(db::Database& db, std::string_view source_key, std::string_view display_name,
                        std::string_view kind, const std::optional<page_id::PageId>& page,
                        const std::filesystem::path& cached_file);

// stamp_url_source without the kind: for page text filed as a document.
Status stamp_page_source(db::Database& db, std::string_view source_key, std::string_view display_name,
                         const std::optional<page_id::PageId>& page, const std::filesystem::path& cached_file);

}  // namespace orv::memory::library
