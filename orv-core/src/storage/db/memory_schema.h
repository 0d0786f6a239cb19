// What the memory file's self-heal knows about table names: which tables
// belong in a memory file, and which are the core file's catalogue tables
// that may have leaked into one. The schema operations themselves are
// declared in db/database.h.
#pragma once

#include <span>
#include <string_view>

namespace orv::db {

// Every table the core file's base schema and its migrations create, in
// schema order. `memory_cache` is among them (the core file carries one too)
// but is_memory_table keeps it.
std::span<const std::string_view> core_catalogue_tables();

// Whether a table belongs in a memory file: the memory schema's tables, the
// tables the memory store creates on demand and the storage tables of their
// full-text indexes. Exact, case-sensitive comparison.
bool is_memory_table(std::string_view name);

}  // namespace orv::db
