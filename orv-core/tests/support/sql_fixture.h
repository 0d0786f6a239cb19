// What the database tests do to a core file by hand: open it as the core
// file is opened, run SQL that must succeed, read a column back as text,
// dump its schema to compare two files, bring it to a version, and apply one
// migration body again.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace orv::testing {

// Opened as the core file is opened (WAL, a busy timeout, foreign keys on
// unless `foreign_keys` is false), without the schema work.
db::DatabasePtr open_core(const std::filesystem::path& path, bool foreign_keys = true);

// Runs `sql` as a batch; a failure is a fatal failure of the test.
void exec(db::Database& db, std::string_view sql);

// The first column of every row of `sql`, "NULL" for a null.
std::vector<std::string> texts(db::Database& db, std::string_view sql);
// The first column of the only row, or "<N rows>" when there is not one row.
std::string one(db::Database& db, std::string_view sql);

// Every run of white space made one space, none at either end.
std::string squeeze(std::string_view text);

// The pragma_table_info fields `table_columns` gives unless told otherwise.
inline constexpr std::string_view kColumnFields =
    "cid || '|' || name || '|' || type || '|' || \"notnull\" || '|' || "
    "ifnull(dflt_value, '-') || '|' || pk";

// Every table's columns, one "table.<fields>" row each, unsorted.
std::vector<std::string> table_columns(db::Database& db, std::string_view fields = kColumnFields);

// Every catalogue entry as type|name|sql with its sql whitespace-normalised,
// and every table's columns as `table_columns` gives them; sorted, so two
// files compare as sets.
std::vector<std::string> schema(db::Database& db);

// "table=rows" for every table, by name.
std::vector<std::string> row_counts(db::Database& db);

// The recorded schema versions, in ascending order.
std::vector<int> versions(db::Database& db);

// The base schema and the runner up to `last`. A failure fails the test but
// lets it go on.
void migrate_until(db::Database& db, int last);

using MigrationBody = Status (*)(db::Connection&);

// One body inside its own write transaction, as the runner runs it, but
// without the runner's check of the stored version: applies it again.
Status apply(db::Database& db, MigrationBody body);

}  // namespace orv::testing
