// Steps shared by the bodies of migrations 15 to 70 (private to
// db/migrations). Every step runs on a connection whose transaction the
// runner holds; none begins or commits one.
#pragma once

#include <string_view>

#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::db::migration_steps {

// The three endings of a migration body. Each, on success, queues the
// migration's fixed line (migration_message) for the runner to write after
// COMMIT. batch_then_version runs `script` as one batch and then writes the
// version row; batch_with_version runs a script that ends with its own
// version row; version_row writes just the row.
Status batch_then_version(Connection& c, std::string_view script, int version);
Status batch_with_version(Connection& c, std::string_view script, int version);
Status version_row(Connection& c, int version);

// The column-adding form whose ALTER the migration may skip: a table that
// does not exist (yet) is left alone, a column already present too; any other
// failure is returned, so the runner rolls the migration back instead of
// recording a version whose column is missing.
Status add_column_where_table_exists(Connection& c, std::string_view table, std::string_view column,
                                     std::string_view declaration);

// A statement whose own failure the migration discards. Inside a
// transaction SQLite undoes just the failed statement; when the failure ended
// the whole transaction (full disk, I/O error) going on would write the
// version row outside it, so that failure is returned instead.
Status discard_statement_failure(Connection& c, bool was_in_transaction, const Status& outcome);

// The CREATE statements (table and indexes, IF NOT EXISTS) of scheduled_tasks
// (base schema, 26, 67) and server_progress (4, 32): one wording, so a table
// re-created later reads the same in sqlite_master as one laid down first.
// scheduled_tasks comes without run_count and depends_on, added columns.
std::string_view scheduled_tasks_schema_sql();
std::string_view server_progress_schema_sql();

}  // namespace orv::db::migration_steps
