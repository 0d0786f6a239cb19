// Migration script modes.
#include "db/migrations/script.h"

#include <fmt/format.h>

#include "util/text.h"

namespace orv::db {

// Helpers that migrations run against an open connection, handing each failure back as a Status.
// The tolerant runner passes every piece through the comment stripper, so a piece holding only
// comments comes out empty and is never executed.
std::string strip_leading_sql_comments(std::string_view sql) {
  std::string_view rest = util::trim(sql);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    std::string_view trimmed = util::trim(line);
    if (!trimmed.empty() && !trimmed.starts_with("--")) break;
    if (nl == std::string_view::npos) return {};
    rest.remove_prefix(nl + 1);
  }
  return std::string(rest);
}

Status run_tolerant_script(Connection& c, std::string_view sql, std::string_view tolerated) {
  std::size_t start = 0;
  // With "a;" the start reaches 2, the size, and substr still gives a valid empty piece.
  while (start <= sql.size()) {
    auto end = sql.find(';', start);
    std::string_view piece = sql.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string statement = strip_leading_sql_comments(piece);
    if (!statement.empty()) {
      auto st = c.execute_batch(statement);
      // An empty `tolerated` is found in every message, so it would skip all failures.
      if (!st && st.error().message().find(tolerated) == std::string::npos) return st;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

Status add_column_if_missing(Connection& c, std::string_view table, std::string_view column,
                             std::string_view declaration) {
  auto present = c.column_exists(table, column);
  // A failed probe ends here instead of counting as a missing column.
  if (!present) return fail(present.error());
  if (*present) return {};
  // The declaration goes in unquoted because it is SQL syntax, not a name.
  return c.execute_batch(
      fmt::format("ALTER TABLE {} ADD COLUMN {} {}", quote_identifier(table), quote_identifier(column), declaration));
}

Status record_version(Connection& c, int version) {
  // Where version is a unique key, a rerun replaces its row.
  return c.execute_batch(fmt::format(
      "INSERT OR REPLACE INTO schema_version (version, applied_at) VALUES ({}, CURRENT_TIMESTAMP)", version));
}

}  // namespace orv::db
