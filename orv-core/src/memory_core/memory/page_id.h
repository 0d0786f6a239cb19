// Page identity of web URLs: one key per page however its URL is spelt
// (letter case of the host, "www.", a port, tracking parameters, parameter
// order, a fragment, a trailing slash), and the host it belongs to. Writers
// stamp chunks with them (`source_url`, `source_host`); readers reduce the
// URL in front of them the same way and look the key up.
//
// The identity functions are pure; chunks_for_page takes the database lock
// for both of its queries, so its two lists come from one moment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite_names.h"
#include "memory/search_result.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::page_id {

struct PageId {
  std::string page_key;  // always begins with the host
  std::string host;
  friend bool operator==(const PageId&, const PageId&) = default;
};

// The text after "http://" or "https://" (scheme in any letter case), the
// whole text trimmed first; nothing for any other text.
std::optional<std::string> strip_scheme(std::string_view url);

// The page identity of an http(s) URL; nothing for another scheme or when
// no host is left.
std::optional<PageId> page_id_for_url(std::string_view url);

// Whether one query pair ("key=value", or a key alone) survives in a page
// key. Only the key (the text before the first "=") is looked at, in ASCII
// lower case: every "utm_" key and the tracking keys go; an empty key stays.
bool keep_query_pair(std::string_view pair);
// The query's non-empty "&" pieces that keep_query_pair keeps, in query
// order.
std::vector<std::string> kept_query_pieces(std::string_view query);

// The facts stamped with one page, and the host's other facts (stamped with
// another page or with none), each newest first and at most `limit` long.
// Archived, superseded and library-document rows are left out.
struct PageChunks {
  std::vector<SearchResult> page;
  std::vector<SearchResult> site;
};
Result<PageChunks> chunks_for_page(db::Database& db, std::int64_t limit, std::string_view page_key,
                                   std::string_view host);

// Runs `sql` (through the connection's statement cache, under the lock its
// caller holds) with ?1 = `first` and, when `second` is given, ?2 = second
// and ?3 = `limit`, else ?2 = `limit`; a statement with another number of
// parameters fails. Its rows of (id, path, text, date) come back as search
// results with score 1.0 and the date as `created_at` (absent when the date
// is not text), in row order. A row whose id, path or text is not text is
// left out; a failing step ends the list there, or before any row is
// the error.
Result<std::vector<SearchResult>> query_page_facts(db::Connection& c, std::string_view sql,
                                                   std::string_view first,
                                                   std::optional<std::string_view> second,
                                                   std::int64_t limit);

}  // namespace orv::memory::page_id
