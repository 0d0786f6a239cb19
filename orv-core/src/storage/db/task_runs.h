// The scheduler's run log: how late a run started, as the run log stores
// it. The run operations themselves are methods of Database
// (db/database.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "db/sqlite_names.h"

namespace orv::db {

// Whole seconds from `scheduled_for` (the scheduler's "…T…Z" form) to
// `started_at` ("YYYY-MM-DD HH:MM:SS"), as SQLite's julianday difference
// cut toward zero: the difference usually lands a hair below the whole
// number, so 70 s reads 69. Nothing when either text cannot be read or the
// statement fails.
std::optional<std::int64_t> run_lateness_seconds(Connection& c, std::string_view started_at,
                                                 std::string_view scheduled_for);

}  // namespace orv::db
