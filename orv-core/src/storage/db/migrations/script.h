// How migration scripts run: as one batch, as a tolerant script that skips
// statements failing with a known harmless phrase, and the column probe
// that guards every ADD COLUMN.
#pragma once

#include <string>
#include <string_view>

#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::db {

// Trims the text and drops its leading empty and "--" comment lines.
std::string strip_leading_sql_comments(std::string_view sql);

// Splits `sql` at every ";" and runs each cleaned piece as one statement; a
// failure whose text contains `tolerated` is skipped, any other ends the run.
Status run_tolerant_script(Connection& c, std::string_view sql, std::string_view tolerated);

// ALTER TABLE `table` ADD COLUMN `column` `declaration`, only when the
// column is missing. `declaration` is the type and constraints ("TEXT DEFAULT 'x'").
Status add_column_if_missing(Connection& c, std::string_view table, std::string_view column,
                             std::string_view declaration);

// The one version row most migrations end with:
// INSERT OR REPLACE INTO schema_version (version, applied_at) VALUES (n, CURRENT_TIMESTAMP)
Status record_version(Connection& c, int version);

}  // namespace orv::db
