// SQL helpers shared by the database tests.
#include "support/sql_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "db/migrations/migrations.h"

namespace orv::testing {

using db::Connection;
using db::Database;

// The WAL mode is stored in the database file, while the busy timeout and foreign key setting
// belong to this connection alone, so another connection to the same file must set its own.
db::DatabasePtr open_core(const std::filesystem::path& path, bool foreign_keys) {
  auto c = Connection::open(path.string(), db::kReadWrite | db::kCreate | db::kUri | db::kNoMutex);
  EXPECT_TRUE(c) << c.error().message();
  auto db = std::make_shared<Database>(std::move(*c));
  db->with([&](Connection& conn) {
    // The wait first: the mode change may meet a lock another process holds.
    const auto wal = conn.execute_batch("PRAGMA busy_timeout = 5000; PRAGMA journal_mode = WAL");
    EXPECT_TRUE(wal) << path << ": " << wal.error().chain();
    EXPECT_TRUE(conn.execute_batch(foreign_keys ? "PRAGMA foreign_keys = ON"
                                                : "PRAGMA foreign_keys = OFF"));
  });
  return db;
}

// The assertion returns from the lambda only, so a caller's next statement still runs after a
// failure.
void exec(Database& db, std::string_view sql) {
  db.with([&](Connection& c) {
    auto st = c.execute_batch(sql);
    ASSERT_TRUE(st) << st.error().message() << "\n" << sql;
  });
}

// SQL that does not prepare fails the test and gives an empty list.
std::vector<std::string> texts(Database& db, std::string_view sql) {
  std::vector<std::string> out;
  db.with([&](Connection& c) {
    auto st = c.prepare(sql);
    ASSERT_TRUE(st) << st.error().message() << "\n" << sql;
    while (st->step().value_or(false)) out.push_back(st->column_optional_text(0).value_or("NULL"));
  });
  return out;
}

// A sole null row gives "NULL", no rows give "<0 rows>" and two give "<2 rows>", so a wrong count
// shows up in the caller's comparison.
std::string one(Database& db, std::string_view sql) {
  auto rows = texts(db, sql);
  return rows.size() == 1 ? rows[0] : "<" + std::to_string(rows.size()) + " rows>";
}

std::string squeeze(std::string_view text) {
  std::string out;
  for (char ch : text) {
    if (ch == ' ' || ch == '\n' || ch == '\t' || ch == '\r') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += ch;
    }
  }
  // Runs were already collapsed, so at most one space is left to drop: " a \n b " has become "a b
  // " here.
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// `fields` is spliced in as SQL and must form one column, since `texts` reads only the first.
std::vector<std::string> table_columns(Database& db, std::string_view fields) {
  std::vector<std::string> out;
  for (const auto& table : texts(db, "SELECT name FROM sqlite_master WHERE type = 'table'"))
    for (const auto& col :
         texts(db, "SELECT " + std::string(fields) + " FROM pragma_table_info('" + table + "')"))
      out.push_back(table + "." + col);
  return out;
}

// Automatic indexes have a null sql, and joining null with || would turn their whole row into
// null, hence the ifnull. Sorting hides creation order, but the default fields include cid, so a
// different column order still shows.
std::vector<std::string> schema(Database& db) {
  std::vector<std::string> out;
  for (const auto& row :
       texts(db, "SELECT type || '|' || name || '|' || ifnull(sql, '') FROM sqlite_master"))
    out.push_back(squeeze(row));
  for (auto& col : table_columns(db)) out.push_back(std::move(col));
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> row_counts(Database& db) {
  std::vector<std::string> out;
  for (const auto& table :
       texts(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"))
    out.push_back(table + "=" + one(db, "SELECT COUNT(*) FROM \"" + table + "\""));
  return out;
}

std::vector<int> versions(Database& db) {
  std::vector<int> out;
  for (const auto& v : texts(db, "SELECT version FROM schema_version ORDER BY version"))
    out.push_back(std::stoi(v));
  return out;
}

void migrate_until(Database& db, int last) {
  EXPECT_TRUE(db::create_base_schema(db));
  auto st = db::run_migrations_until(db, last);
  EXPECT_TRUE(st) << st.error().message();
}

// IMMEDIATE takes the write lock before the body runs. SQLite does not nest transactions, so the
// body must not begin its own.
Status apply(Database& db, MigrationBody body) {
  return db.with([&](Connection& c) -> Status {
    if (auto st = c.execute_batch("BEGIN IMMEDIATE"); !st) return st;
    Status st = body(c);
    // The caller gets the body's error, whatever the rollback answers.
    if (!st) {
      (void)c.execute_batch("ROLLBACK");
      return st;
    }
    return c.execute_batch("COMMIT");
  });
}

}  // namespace orv::testing
