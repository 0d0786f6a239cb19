// The stored identity profile: the one-row table memory_profile of memory.db
// (row id 1), its read, the candidate facts the reflection distils it from,
// and its write. Each call locks the memory Database once for its whole
// statement; there is no transaction around a read and a later store, so
// the last store wins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::reflection {

// The stored profile as read back (source_count is written, never read).
struct ProfileRow {
  std::string profile;     // the profile lines joined by LF
  std::string updated_at;  // as the writer gave it (the reflection: RFC 3339 UTC)
  std::int64_t fact_count = 0;
};

// CREATE TABLE IF NOT EXISTS memory_profile (id, profile, updated_at,
// fact_count, source_count); a table already there is left as it is.
// Returns the database error unchanged.
Status ensure_profile_table(db::Database& memory_db);

// Row 1, or nothing: no row, no table, a value of the wrong type and every
// other failure all read as "no profile".
std::optional<ProfileRow> read_profile_row(db::Database& memory_db);

// The profile that readers show: the table ensured (a failure gives
// nothing), then row 1 when its profile is not blank once trimmed.
std::optional<ProfileRow> load_profile(db::Database& memory_db);

// Up to `limit` texts of live facts (not archived, not invalidated, more
// than 2 characters after SQL trim), ranked by importance or, without one,
// 8 pinned / 7 PREF, DECISION, USER, IDENTITY / 4 otherwise, newer first
// among equals. Each text trimmed of Unicode white space; blank ones and
// rows not readable as text are skipped; a failure while stepping ends the
// list there. A failed prepare or bind is the database error.
Result<std::vector<std::string>> profile_candidates(db::Database& memory_db, std::uint64_t limit);

// Inserts row 1 or overwrites all four values of it; returns the rows
// changed, or the database error unchanged.
Result<std::int64_t> store_profile(db::Database& memory_db, std::string_view profile,
                                   std::string_view updated_at, std::uint64_t fact_count,
                                   std::uint64_t source_count);

}  // namespace orv::memory::reflection
