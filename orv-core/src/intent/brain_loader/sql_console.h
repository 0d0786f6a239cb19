// The `brain` command's SQL console: a sentence that is an SQL statement
// runs as typed on the core database, and its rows or its count of changed
// rows are printed as a report.
//
// Each operation holds the Database's lock for its whole run; the statement
// is prepared fresh (typed text has no business in the statement cache).
// Reports go to `out` as they are made, so a query that fails midway keeps
// the rows already shown. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::brain_loader {

// Where a report's text goes; standard output unless told otherwise.
using ReportSink = std::function<void(std::string_view)>;
ReportSink stdout_sink();

// Runs `statement` as typed: a SELECT through print_query_results, any
// other through execute_statement and then the "SQL EXECUTED" report with
// the rows changed. A failure prints nothing of its own.
Status execute_sql(db::Database& db, std::string_view statement, const ReportSink& out = stdout_sink());

// Runs the first statement of `statement` (text after it is ignored) and
// prints the "SQL QUERY RESULTS" report: one numbered line per row, each
// cell "<column>: <text>", "NULL" for every value that is not text. Fails
// before printing when it does not compile or has parameters.
Status print_query_results(db::Database& db, std::string_view statement, const ReportSink& out = stdout_sink());

// Runs one statement that returns no rows; the number of rows it changed.
// Refused before anything runs: a text holding more than one statement
// ("Multiple statements provided"), a statement with parameters ("Wrong
// number of parameters passed to query. Got 0, needed N") and one that
// returns rows, RETURNING included ("Execute returned results: ...").
Result<std::int64_t> execute_statement(db::Database& db, std::string_view statement);

}  // namespace orv::brain_loader
