// Opening and closing open loops.
#include "loops/open_loops.h"

#include <string>

#include "db/database.h"
#include "db/open_loops.h"

namespace orv::loops {

// Takes no lock and starts no transaction, so a caller already inside core.with can make it one
// step of its own; insert_open_loop is the wrapper that takes the lock.
Result<std::int64_t> insert_open_loop_on(sqlite::Connection& c, std::string_view kind,
                                         std::string_view ref,
                                         std::optional<std::string_view> source_turn,
                                         std::string_view host_opened, std::string_view opened_at,
                                         std::optional<std::string_view> due_at) {
  auto n = c.execute(
      "INSERT INTO open_loops (kind, ref, source_turn, host_opened, opened_at, due_at) VALUES "
      "(?1, ?2, ?3, ?4, ?5, ?6)",
      kind, ref, source_turn, host_opened, opened_at, due_at);
  if (!n) return fail(n.error());
  // The row id is state of the connection, so it must be read before another insert runs on it.
  // The lock held around both steps keeps other threads out.
  return c.last_insert_rowid();
}

Result<std::int64_t> insert_open_loop(db::Database& core, std::string_view kind,
                                      std::string_view ref,
                                      std::optional<std::string_view> source_turn,
                                      std::string_view host_opened, std::string_view opened_at,
                                      std::optional<std::string_view> due_at) {
  return core.with([&](db::Connection& c) {
    return insert_open_loop_on(c, kind, ref, source_turn, host_opened, opened_at, due_at);
  });
}

// The closed_at IS NULL condition keeps the stamps of loops closed earlier, so repeating a call
// returns 0 and changes nothing.
Result<std::int64_t> close_open_loops(db::Database& core, std::string_view kind,
                                      std::string_view field, std::string_view value,
                                      std::string_view closed_by, std::string_view closed_at) {
  // The member rule is the count by ref's: a top-level name, a text value.
  static const std::string sql =
      "UPDATE open_loops SET closed_at = ?1, closed_by = ?2 WHERE kind = ?3 AND closed_at IS "
      "NULL AND " +
      db::ref_member_equals_sql("?4", "?5");
  return core.with([&](db::Connection& c) {
    // Arguments are bound by position: field and value must stay last to match ?4 and ?5 in the
    // text built above.
    return c.execute(sql, closed_at, closed_by, kind, field, value);
  });
}

}  // namespace orv::loops
