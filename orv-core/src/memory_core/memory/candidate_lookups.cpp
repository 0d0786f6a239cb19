/*
 * Looks up which of a list of chunk ids are superseded or replaced and how often each was used,
 * and derives the key that groups chunks by source. Both lookups put the ids into an IN list and
 * let for_each_row hand each row to a lambda that fills a container keyed by chunk id, so an id
 * without a matching row is absent from the result. The source key needs no database: it follows
 * from the arguments alone, with the path rules tried in a fixed order.
 */
#include "memory/candidate_lookups.h"

#include <algorithm>
#include <span>

#include "memory/chunk_lookups.h"
#include "util/text.h"

namespace orv::memory::search {

namespace {

// The most ids superseded_ids puts into one statement, which keeps it within a limit of 500 bound
// parameters. A list of 1001 ids runs as 500, 500 and 1.
constexpr std::size_t kBatch = 500;


bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Thirteen bytes are ten for the date and three for ".md". Only the shape is checked, so
// "2026-99-99.md" passes as well.
bool is_dated_md(std::string_view name) {
  if (name.size() != 13 || !name.ends_with(".md")) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    const bool sep = i == 4 || i == 7;
    if (sep ? name[i] != '-' : !is_digit(name[i])) return false;
  }
  return true;
}

}  // namespace

SupersessionSets superseded_ids(db::Connection& conn, const std::vector<std::string>& ids) {
  SupersessionSets out;
  for (std::size_t at = 0; at < ids.size(); at += kBatch) {
    const std::span<const std::string> batch(ids.data() + at, std::min(kBatch, ids.size() - at));
    // The unary "+" keeps SQLite off the column's own index: the id list is
    // the selective part.
    for_each_row(conn,
                 "SELECT chunk_id, COALESCE(superseded_by, group_id) FROM memory_fact_groups "
                 "WHERE +is_canonical = 0 AND chunk_id IN (",
                 ")", batch, [&](db::Statement& st) {
               auto id = st.read_text(0);
               auto by = st.read_text(1);
               if (id && by) out.superseded_by.insert_or_assign(std::move(*id), std::move(*by));
             });
    for_each_row(conn, "SELECT id FROM memory_chunks WHERE +invalid_class = 'replaced' AND id IN (", ")", batch,
             [&](db::Statement& st) {
               if (auto id = st.read_text(0)) out.replaced.insert(std::move(*id));
             });
  }
  return out;
}

std::unordered_map<std::string, ChunkUseCounts> chunk_use_stats(db::Connection& conn,
                                                                const std::vector<std::string>& ids) {
  std::unordered_map<std::string, ChunkUseCounts> out;
  // Without ids there is nothing to ask, so no statement is run.
  if (ids.empty()) return out;
  for_each_row(conn,
               "SELECT chunk_id, COUNT(*), COALESCE(SUM(cited),0), COALESCE(SUM(corrected),0) "
               "FROM memory_chunk_use WHERE chunk_id IN (",
               ") GROUP BY chunk_id", ids, [&](db::Statement& st) {
             auto id = st.read_text(0);
             auto uses = st.read_int(1);
             auto cited = st.read_int(2);
             auto corrected = st.read_int(3);
             // A row with an unreadable column is left out whole, not stored with a zero in its
             // place.
             if (id && uses && cited && corrected) {
               out.insert_or_assign(std::move(*id), ChunkUseCounts{*uses, *cited, *corrected});
             }
           });
  return out;
}

bool is_daily_log_path(std::string_view path) {
  constexpr std::string_view kDaily = "memory/";
  constexpr std::string_view kArchive = "memory/archive/";
  // The exact length rules out deeper folders: 15 + 13 = 28 bytes here, 7 + 13 = 20 below.
  if (path.size() == kArchive.size() + 13 && path.starts_with(kArchive)) {
    return is_dated_md(path.substr(kArchive.size()));
  }
  return path.size() == kDaily.size() + 13 && path.starts_with(kDaily) &&
         is_dated_md(path.substr(kDaily.size()));
}

std::string source_group_key(std::string_view chunk_id, std::string_view path,
                             std::string_view chunk_scope, const std::optional<std::string>& source_ref) {
  const std::string_view ref = source_ref ? util::trim(*source_ref) : std::string_view{};
  const bool has_ref = !ref.empty();
  const auto chunk_key = [&] { return "chunk:" + std::string(chunk_id); };
  const auto ref_key = [&] { return "ref:" + std::string(ref); };
  // Must come before the general import rule, under which a missing reference would fall through
  // to the path and give all chunks of that file one key.
  if (path.starts_with("memory/imports/mcp/store-") && !has_ref) return chunk_key();
  if (is_daily_log_path(path)) return has_ref ? ref_key() : chunk_key();
  const bool imported = chunk_scope.starts_with("import:") || path.starts_with("memory/imports/");
  const bool reextracted = path.starts_with("memory/reextract/");
  if ((imported || reextracted) && has_ref) return ref_key();
  // An ordinary file groups by its path even when a source_ref is present.
  return std::string(path);
}

}  // namespace orv::memory::search
