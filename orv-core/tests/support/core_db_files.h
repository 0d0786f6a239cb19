// Core database files prepared by hand for the database tests and the open
// benchmark: a file at the schema head with the structural marks the quick
// currency check looks for.
#pragma once

#include <string>
#include <string_view>

namespace orv::testing {

// The SQL of a file at schema version 109 with the marks the currency check
// looks for (the late migrations' tables and columns, migration 91's row, the
// memory tables' last index) and the four tables the orphan clean-up touches
// (plus one server row "keep" with id 1). Nothing else of the real schema is
// in it.
std::string_view head_marks_sql();

// Writes that file at `path` in WAL mode. Returns false on any failure.
bool write_head_marks_file(const std::string& path);

}  // namespace orv::testing
