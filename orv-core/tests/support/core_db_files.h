// Core database files prepared by hand for the database tests and the open
// benchmark: a file at the schema head with the structural marks the quick
// currency check looks for, and the probe whether this build can run the
// full schema path of an open.
#pragma once

#include <string>
#include <string_view>

namespace orv::testing {

// The SQL of a file at schema version 108 with the eight structural marks
// and the four tables the orphan clean-up touches (plus one server row
// "keep" with id 1). Nothing else of the real schema is in it.
std::string_view head_marks_sql();

// Writes that file at `path` in WAL mode. Returns false on any failure.
bool write_head_marks_file(const std::string& path);

// Whether the base schema step is part of this build.
bool base_schema_available();
// Whether Database::new_ succeeds on a new database in this build.
bool core_open_succeeds();
// Whether Database::new_ also brings a new file to the schema head (the
// base schema, every migration and the memory tables).
bool full_core_open_available();

// Whether Database::new_memory can lay down the memory schema in this build.
bool memory_schema_available();

}  // namespace orv::testing
