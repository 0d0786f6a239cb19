// The `memory_sources` record operations: one statement each, parameters
// bound by position, under the database's lock.
#include "memory/library_sources.h"

#include <fmt/format.h>

#include <algorithm>

#include "db/database.h"
#include "memory/page_id.h"
#include "memory/scope_clauses.h"
#include "sqlite/like.h"
#include "util/text.h"

namespace orv::memory::library {

namespace {

constexpr std::string_view kUpsertSql =
    "INSERT INTO memory_sources (source_key, kind, display_name, abs_path, bytes, extracted_chars, chunk_count, "
    "truncated_at_chunk, watch, inject_opt_in, last_synced_at, broken_reason) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, datetime('now'), NULL) "
    "ON CONFLICT(source_key) DO UPDATE SET kind = excluded.kind, display_name = excluded.display_name, "
    "abs_path = excluded.abs_path, bytes = excluded.bytes, extracted_chars = excluded.extracted_chars, "
    "chunk_count = excluded.chunk_count, truncated_at_chunk = excluded.truncated_at_chunk, "
    "watch = MAX(memory_sources.watch, excluded.watch), "
    "inject_opt_in = MAX(memory_sources.inject_opt_in, excluded.inject_opt_in), "
    "last_synced_at = datetime('now'), broken_reason = NULL";

constexpr std::string_view kSummaryColumns =
    "SELECT id, display_name, kind, chunk_count, source_url, created_at FROM memory_sources";

std::int64_t flag(bool on) { return on ? 1 : 0; }

// Reads the summaries of a bound statement; unreadable rows are left out.
Result<std::vector<SourceSummary>> read_summaries(sqlite::Statement& st) {
  std::vector<SourceSummary> out;
  for (;;) {
    auto row = st.step();
    if (!row) return fail(row.error());
    if (!*row) return out;
    auto id = st.read_int(0);
    auto name = st.read_text(1);
    auto kind = st.read_text(2);
    auto chunks = st.read_optional_int(3);
    auto url = st.read_optional_text(4);
    if (!id || !name || !kind || !chunks || !url) continue;
    auto created = st.read_optional_text(5);
    out.push_back(SourceSummary{*id, std::move(*name), std::move(*kind), chunks->value_or(0), std::move(*url),
                                created ? std::move(*created) : std::nullopt});
  }
}

// The chunk stamp of a URL or page source: page key and host on the chunks
// of the cached file that have none yet.
Status stamp_chunks(sqlite::Connection& c, const page_id::PageId& page, const std::filesystem::path& cached_file) {
  const std::string pattern = render::escape_like("scan:" + util::path_text(cached_file));
  auto r = c.execute(
      "UPDATE memory_chunks SET source_url = ?1, source_host = ?2 WHERE path LIKE ?3 ESCAPE '\\' AND source_url IS "
      "NULL",
      page.page_key, page.host, pattern);
  if (!r) return fail(r.error());
  return {};
}

}  // namespace

const std::string_view kListSourcesSql =
    "SELECT id, source_key, kind, display_name, abs_path, bytes, chunk_count, truncated_at_chunk, card_state, "
    "card_skipped_reason, watch, inject_opt_in, last_synced_at, broken_reason FROM memory_sources "
    "ORDER BY datetime(last_synced_at) DESC, id DESC";

Result<std::int64_t> upsert_source(db::Database& db, std::string_view source_key, std::string_view kind,
                                   std::string_view display_name, const std::filesystem::path& abs_path,
                                   std::optional<std::int64_t> bytes, std::int64_t extracted_chars,
                                   std::int64_t chunk_count, std::optional<std::uint64_t> truncated_at_chunk,
                                   bool watch, bool inject_opt_in) {
  std::optional<std::int64_t> ceiling;
  if (truncated_at_chunk) {
    ceiling = static_cast<std::int64_t>(
        std::min<std::uint64_t>(*truncated_at_chunk, static_cast<std::uint64_t>(INT64_MAX)));
  }
  return db.with([&](db::Connection& c) {
    return c.execute(kUpsertSql, source_key, kind, display_name, util::path_text(abs_path), bytes, extracted_chars,
                     chunk_count, ceiling, flag(watch), flag(inject_opt_in));
  });
}

Result<std::int64_t> record_broken_source(db::Database& db, std::string_view source_key, std::string_view kind,
                                          std::string_view display_name, const std::filesystem::path& abs_path,
                                          std::string_view reason) {
  return db.with([&](db::Connection& c) {
    return c.execute(
        "INSERT INTO memory_sources (source_key, kind, display_name, abs_path, broken_reason) "
        "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(source_key) DO UPDATE SET broken_reason = excluded.broken_reason",
        source_key, kind, display_name, util::path_text(abs_path), reason);
  });
}

namespace {

Status run_status(db::Database& db, std::string_view sql, std::string_view a) {
  return db.with([&](db::Connection& c) -> Status {
    if (auto r = c.execute(sql, a); !r) return fail(r.error());
    return {};
  });
}

}  // namespace

Status mark_synced(db::Database& db, std::string_view source_key) {
  return run_status(
      db, "UPDATE memory_sources SET last_synced_at = datetime('now'), broken_reason = NULL WHERE source_key = ?1",
      source_key);
}

Status mark_broken(db::Database& db, std::string_view source_key, std::string_view reason) {
  return db.with([&](db::Connection& c) -> Status {
    auto r = c.execute(
        "UPDATE memory_sources SET broken_reason = ?2, last_synced_at = datetime('now') WHERE source_key = ?1",
        source_key, reason);
    if (!r) return fail(r.error());
    return {};
  });
}

Status reset_card_state(db::Database& db, std::string_view source_key) {
  return run_status(db,
                    "UPDATE memory_sources SET card_state = NULL, card_skipped_reason = NULL WHERE source_key = ?1",
                    source_key);
}

Status mark_body_chunks(db::Database& db, std::string_view path) {
  return run_status(db, "UPDATE memory_chunks SET scope = 'doc:body' WHERE path = ?1 AND scope != 'doc:card'", path);
}

Result<std::int64_t> count_path_chunks(db::Database& db, std::string_view path) {
  return db.with([&](db::Connection& c) -> Result<std::int64_t> {
    auto st = c.cached("SELECT COUNT(*) FROM memory_chunks WHERE path = ?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(path); !b) return fail(b.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(Error(std::string(db::kNoRowsMessage), db::kNoRowsCode));
    return st->read_int(0);
  });
}

Result<std::int64_t> source_id_by_key(db::Database& db, std::string_view source_key) {
  return db.with([&](db::Connection& c) -> Result<std::int64_t> {
    auto st = c.cached("SELECT id FROM memory_sources WHERE source_key = ?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(source_key); !b) return fail(b.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(Error(std::string(db::kNoRowsMessage), db::kNoRowsCode));
    return st->read_int(0);
  });
}

Result<std::optional<std::string>> source_key_by_id(db::Database& db, std::int64_t id) {
  return db.with([&](db::Connection& c) -> Result<std::optional<std::string>> {
    auto st = c.cached("SELECT source_key FROM memory_sources WHERE id = ?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(id); !b) return fail(b.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<std::string>();
    auto key = st->read_text(0);
    if (!key) return fail(key.error());
    return std::optional<std::string>(std::move(*key));
  });
}

bool is_sync_due(db::Database& db, std::int64_t id, std::int64_t interval_s) {
  const std::string modifier = fmt::format("-{} seconds", std::max<std::int64_t>(interval_s, 1));
  return db.with([&](db::Connection& c) -> bool {
    auto st = c.cached(
        "SELECT CASE WHEN last_synced_at IS NULL THEN 1 WHEN datetime(last_synced_at) <= datetime('now', ?2) "
        "THEN 1 ELSE 0 END FROM memory_sources WHERE id = ?1");
    if (!st || !st->bind_all(id, modifier)) return true;
    auto row = st->step();
    if (!row || !*row) return true;
    auto v = st->read_int(0);
    return !v || *v != 0;
  });
}

Result<PageSources> list_source_summaries(db::Database& db, std::string_view page_key, std::int64_t limit,
                                          std::string_view site) {
  const std::string site_below = sqlite::like_escaped(site) + "/%";
  return db.with([&](db::Connection& c) -> Result<PageSources> {
    PageSources out;
    {
      auto st = c.cached(std::string(kSummaryColumns) +
                         " WHERE source_url = ?1 AND broken_reason IS NULL ORDER BY created_at DESC LIMIT ?2");
      if (!st) return fail(st.error());
      if (auto b = st->bind_all(page_key, limit); !b) return fail(b.error());
      auto rows = read_summaries(*st);
      if (!rows) return fail(rows.error());
      out.this_page = std::move(*rows);
    }
    auto st = c.cached(std::string(kSummaryColumns) +
                       " WHERE source_url IS NOT NULL AND source_url != ?1 AND (source_url = ?2 OR source_url LIKE ?3 "
                       "ESCAPE '\\') AND broken_reason IS NULL ORDER BY created_at DESC LIMIT ?4");
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(page_key, site, site_below, limit); !b) return fail(b.error());
    auto rows = read_summaries(*st);
    if (!rows) return fail(rows.error());
    out.same_site = std::move(*rows);
    return out;
  });
}

Result<std::optional<SourceRow>> next_source_row(sqlite::Statement& st) {
  for (;;) {
    auto row = st.step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<SourceRow>();
    auto id = st.read_int(0);
    auto key = st.read_text(1);
    auto kind = st.read_text(2);
    auto name = st.read_text(3);
    auto abs_path = st.read_optional_text(4);
    auto bytes = st.read_optional_int(5);
    auto chunks = st.read_int(6);
    auto ceiling = st.read_optional_int(7);
    auto card_state = st.read_optional_text(8);
    auto card_reason = st.read_optional_text(9);
    auto watch = st.read_int(10);
    auto inject = st.read_int(11);
    auto synced = st.read_optional_text(12);
    auto broken = st.read_optional_text(13);
    if (!id || !key || !kind || !name || !abs_path || !bytes || !chunks || !ceiling || !card_state || !card_reason ||
        !watch || !inject || !synced || !broken) {
      continue;
    }
    return std::optional<SourceRow>(SourceRow{*id, std::move(*key), std::move(*kind), std::move(*name),
                                              std::move(*abs_path), *bytes, *chunks, *ceiling, std::move(*card_state),
                                              std::move(*card_reason), *watch != 0, *inject != 0, std::move(*synced),
                                              std::move(*broken)});
  }
}

Result<std::vector<SourceRow>> list_sources(db::Database& db) {
  return db.with([&](db::Connection& c) -> Result<std::vector<SourceRow>> {
    auto st = c.cached(kListSourcesSql);
    if (!st) return fail(st.error());
    std::vector<SourceRow> out;
    for (;;) {
      auto row = next_source_row(*st);
      if (!row) return fail(row.error());
      if (!*row) return out;
      out.push_back(std::move(**row));
    }
  });
}

Status stamp_url_source(db::Database& db, std::string_view source_key, std::string_view display_name,
                        std::string_view kind, const std::optional<page_id::PageId>& page,
                        const std::filesystem::path& cached_file) {
  std::optional<std::string> page_key;
  if (page) page_key = page->page_key;
  return db.with([&](db::Connection& c) -> Status {
    auto r = c.execute("UPDATE memory_sources SET display_name = ?1, kind = ?2, source_url = ?3 WHERE source_key = ?4",
                       display_name, kind, page_key, source_key);
    if (!r) return fail(r.error());
    if (!page) return {};
    return stamp_chunks(c, *page, cached_file);
  });
}

Status stamp_page_source(db::Database& db, std::string_view source_key, std::string_view display_name,
                         const std::optional<page_id::PageId>& page, const std::filesystem::path& cached_file) {
  std::optional<std::string> page_key;
  if (page) page_key = page->page_key;
  return db.with([&](db::Connection& c) -> Status {
    auto r = c.execute("UPDATE memory_sources SET display_name = ?1, source_url = ?2 WHERE source_key = ?3",
                       display_name, page_key, source_key);
    if (!r) return fail(r.error());
    if (!page) return {};
    return stamp_chunks(c, *page, cached_file);
  });
}

}  // namespace orv::memory::library
