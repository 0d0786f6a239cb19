/*
 * Keeps a single identity profile in the memory database and picks the facts it can be built from.
 * Readers go through load_profile, which creates the table if needed, reads the row and treats a
 * blank profile as none. Writers call store_profile, which expects the table to exist and replaces
 * the row in one statement. Reads of the profile turn failures into an empty result, while
 * creating the table, storing and preparing the candidate query report the database error.
 */
#include "memory_render/profile_store.h"

#include <limits>

#include "db/database.h"
#include "sqlite/sqlite.h"
#include "util/text.h"

namespace orv::memory::reflection {

namespace {

// The CHECK on id limits the table to one row, which is also what the conflict clause of kStore
// relies on.
constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS memory_profile ("
    "id INTEGER PRIMARY KEY CHECK (id = 1),"
    "profile TEXT NOT NULL,"
    "updated_at TEXT NOT NULL,"
    "fact_count INTEGER NOT NULL DEFAULT 0,"
    "source_count INTEGER NOT NULL DEFAULT 0)";

// read_profile_row reads these columns by position, 0 to 2; keep the order the same in both.
constexpr std::string_view kReadRow = "SELECT profile, updated_at, fact_count FROM memory_profile WHERE id = 1";

// SQL trim() takes off only spaces: a text of tabs passes the length test
// and is dropped afterwards by the Unicode trim.
constexpr std::string_view kCandidates =
    "SELECT text FROM memory_chunks "
    "WHERE archived = 0 AND invalid_at IS NULL AND length(trim(text)) > 2 "
    "ORDER BY COALESCE(importance, CASE WHEN pinned = 1 THEN 8 "
    "WHEN chunk_tag IN ('PREF','DECISION','USER','IDENTITY') THEN 7 ELSE 4 END) DESC, "
    "created_at DESC LIMIT ?1";

// One upsert covers the first store and each later one, so no caller has to look for the row
// first. store_profile passes its arguments in the order ?1 to ?4.
constexpr std::string_view kStore =
    "INSERT INTO memory_profile (id, profile, updated_at, fact_count, source_count) "
    "VALUES (1, ?1, ?2, ?3, ?4) "
    "ON CONFLICT(id) DO UPDATE SET profile = excluded.profile, updated_at = excluded.updated_at, "
    "fact_count = excluded.fact_count, source_count = excluded.source_count";

// SQLite integers are signed: a count past INT64_MAX is stored as the most
// it can hold rather than wrapping to a negative number.
std::int64_t as_sql_int(std::uint64_t n) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // 9223372036854775807 passes unchanged; the next number up is the first to be lowered to it.
  return static_cast<std::int64_t>(n > kMax ? kMax : n);
}

}  // namespace

Status ensure_profile_table(db::Database& memory_db) {
  return memory_db.with([](db::Connection& c) { return c.execute_batch(kCreateTable); });
}

std::optional<ProfileRow> read_profile_row(db::Database& memory_db) {
  return memory_db.with([](db::Connection& c) -> std::optional<ProfileRow> {
    auto st = c.prepare(kReadRow);
    if (!st) return std::nullopt;
    auto row = st->step();
    // Two different outcomes end here: a step that failed and a step that found no row.
    if (!row || !*row) return std::nullopt;
    auto profile = st->read_text(0);
    auto updated_at = st->read_text(1);
    auto fact_count = st->read_int(2);
    if (!profile || !updated_at || !fact_count) return std::nullopt;
    return ProfileRow{std::move(*profile), std::move(*updated_at), *fact_count};
  });
}

std::optional<ProfileRow> load_profile(db::Database& memory_db) {
  if (!ensure_profile_table(memory_db)) return std::nullopt;
  auto row = read_profile_row(memory_db);
  // The trim is only a test; the profile is returned with its white space as stored.
  if (!row || util::trim(row->profile).empty()) return std::nullopt;
  return row;
}

Result<std::vector<std::string>> profile_candidates(db::Database& memory_db, std::uint64_t limit) {
  return memory_db.with([&](db::Connection& c) -> Result<std::vector<std::string>> {
    // The CASE tests pinned first, so a pinned PREF without an importance ranks 8, not 7.
    auto st = c.prepare(kCandidates);
    if (!st) return fail(st.error());
    // SQLite takes a negative LIMIT as no limit, so a huge value that wrapped would be unbounded
    // by accident; the clamp keeps it positive.
    if (auto b = st->bind(1, as_sql_int(limit)); !b) return fail(b.error());
    std::vector<std::string> texts;
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      auto text = st->read_text_view(0);
      if (!text) continue;
      auto trimmed = util::trim(*text);
      // Copies the text into the list before the next step, since SQLite's column text is valid
      // only until then.
      if (!trimmed.empty()) texts.emplace_back(trimmed);
    }
    return texts;
  });
}

Result<std::int64_t> store_profile(db::Database& memory_db, std::string_view profile,
                                   std::string_view updated_at, std::uint64_t fact_count,
                                   std::uint64_t source_count) {
  return memory_db.with([&](db::Connection& c) {
    return c.execute(kStore, profile, updated_at, as_sql_int(fact_count), as_sql_int(source_count));
  });
}

}  // namespace orv::memory::reflection
