// The SQL console of the `brain` command.
#include "brain_loader/sql_console.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "db/database.h"
#include "project/output.h"
#include "util/sql_words.h"
#include "util/text.h"

namespace orv::brain_loader {

namespace {

// 70 × U+2501, the rule under a report's heading.
std::string rule() {
  std::string line;
  for (int i = 0; i < 70; ++i) line += "\u2501";
  return line;
}

// Lets the early returns below release their statement without a call of their own; `unique_ptr`
// skips the deleter when the pointer is null.
struct Finalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Prepared = std::unique_ptr<sqlite3_stmt, Finalize>;

// Reads the connection's latest error, so it must run before another SQLite call on that
// connection replaces it.
Error sqlite_error(sqlite3* db) { return Error(sqlite3_errmsg(db), sqlite3_extended_errcode(db)); }

// The first statement of `sql`; `tail` gets the text after it.
Result<Prepared> prepare_first(sqlite3* db, std::string_view sql, std::string_view* tail = nullptr) {
  sqlite3_stmt* raw = nullptr;
  const char* rest = nullptr;
  // The length is passed because a `string_view` need not end in a zero byte.
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &rest);
  Prepared statement(raw);
  if (rc != SQLITE_OK) return fail(sqlite_error(db));
  // SQLite reports success with a null statement when the text holds only white space or comments,
  // so this case needs its own error.
  if (!statement) return fail(Error("empty statement", SQLITE_MISUSE));
  // The tail is a view into the caller's text and is valid only as long as that text is.
  if (tail) *tail = sql.substr(static_cast<std::size_t>(rest - sql.data()));
  return statement;
}

// Whether the text after the first statement holds more than white space,
// comments and semicolons (what SQLite compiles to no statement at all).
bool holds_another_statement(sqlite3* db, std::string_view tail) {
  if (tail.empty()) return false;
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db, tail.data(), static_cast<int>(tail.size()), &raw, nullptr);
  Prepared next(raw);
  // Text that fails to compile counts as a further statement too, since a mere comment or
  // semicolon would have compiled to nothing. After "DELETE FROM t; -- done" the result is false.
  return rc != SQLITE_OK || next != nullptr;
}

// The console has no values to bind, and SQLite would run unbound parameters as NULL, so such a
// statement is refused instead.
Status refuse_parameters(sqlite3_stmt* statement) {
  const int wanted = sqlite3_bind_parameter_count(statement);
  if (wanted == 0) return {};
  return fail(Error(fmt::format("Wrong number of parameters passed to query. Got 0, needed {}", wanted),
                    SQLITE_RANGE));
}

std::string cell_text(sqlite3_stmt* statement, int column) {
  // The type is asked for before the text is fetched, because fetching can convert the value. An
  // integer 7 therefore shows as "NULL".
  if (sqlite3_column_type(statement, column) != SQLITE_TEXT) return "NULL";
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  // Asked for after `sqlite3_column_text`, so that it gives the byte length of the UTF-8 text just
  // returned.
  const int size = sqlite3_column_bytes(statement, column);
  return util::to_valid_utf8(std::string_view(bytes ? bytes : "", static_cast<std::size_t>(size)));
}

}  // namespace

ReportSink stdout_sink() {
  return [](std::string_view text) { project::print_text(text); };
}

Status execute_sql(db::Database& db, std::string_view statement, const ReportSink& out) {
  // Only the first word decides, in either case. A query that begins with WITH therefore goes to
  // `execute_statement`, which refuses it because it returns rows.
  if (util::ascii_iequals(util::sql_first_word(statement), "SELECT")) return print_query_results(db, statement, out);
  auto changed = execute_statement(db, statement);
  if (!changed) return fail(std::move(changed).error());
  out(fmt::format("\n\u2705 **SQL EXECUTED**\n{}\nQuery: {}\nRows affected: {}\n\n", rule(), statement, *changed));
  return {};
}

Status print_query_results(db::Database& db, std::string_view statement, const ReportSink& out) {
  // `out` is called from inside this block, so a slow sink holds the Database's lock for as long
  // as it takes.
  return db.with([&](db::Connection& connection) -> Status {
    sqlite3* handle = connection.raw();
    auto prepared = prepare_first(handle, statement);
    if (!prepared) return fail(std::move(prepared).error());
    sqlite3_stmt* st = prepared->get();
    std::vector<std::string> columns;
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      // Copied into strings before the first step, because SQLite may drop the name it returned
      // once the statement runs.
      const char* name = sqlite3_column_name(st, c);
      columns.emplace_back(name ? name : "");
    }
    // Has to come before the heading is printed, so that a refused query leaves no output.
    if (auto refused = refuse_parameters(st); !refused) return refused;

    out(fmt::format("\n\U0001F4CA **SQL QUERY RESULTS**\n{}\nQuery: {}\n\n", rule(), statement));
    for (std::size_t row = 1;; ++row) {
      const int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      // The heading and earlier rows have already gone to `out` by now; the error only ends the
      // report.
      if (rc != SQLITE_ROW) return fail(sqlite_error(handle));
      std::string line = fmt::format("{}. ", row);
      for (std::size_t c = 0; c < columns.size(); ++c) {
        if (c > 0) line += " | ";
        line += columns[c] + ": " + cell_text(st, static_cast<int>(c));
      }
      out(line + "\n");
    }
    out("\n");
    return {};
  });
}

// The checks run from compiling to counting result columns, and all of them come before the single
// step, so a refused statement has changed nothing.
Result<std::int64_t> execute_statement(db::Database& db, std::string_view statement) {
  return db.with([&](db::Connection& connection) -> Result<std::int64_t> {
    sqlite3* handle = connection.raw();
    std::string_view tail;
    auto prepared = prepare_first(handle, statement, &tail);
    if (!prepared) return fail(std::move(prepared).error());
    // Compiling the tail does not run it; this only finds out whether something is there.
    if (holds_another_statement(handle, tail)) return fail(Error("Multiple statements provided", SQLITE_MISUSE));
    sqlite3_stmt* st = prepared->get();
    if (auto refused = refuse_parameters(st); !refused) return fail(refused.error());
    // A statement with result columns (a RETURNING clause, a pragma that
    // answers) would make its change on the first step and only then be
    // refused; it is refused before it runs.
    if (sqlite3_column_count(st) > 0)
      return fail(Error("Execute returned results: the statement returns rows; use SELECT to see rows",
                        SQLITE_MISUSE));
    // One step is enough: a statement without result columns runs to its end in it, so anything
    // but `SQLITE_DONE` is a failure.
    if (sqlite3_step(st) != SQLITE_DONE) return fail(sqlite_error(handle));
    // Read while the lock is still held, since another change on the connection would replace the
    // count.
    return static_cast<std::int64_t>(sqlite3_changes64(handle));
  });
}

}  // namespace orv::brain_loader
