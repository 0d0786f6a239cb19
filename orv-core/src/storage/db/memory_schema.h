// What the memory file's self-heal knows about table names: which tables
// belong in a memory file, and which are the core file's catalogue tables
// that may have leaked into one; and the use ledger's on-demand tables. The
// other schema operations are declared in db/database.h.
#pragma once

#include <span>
#include <string_view>

#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::db {

// Every table the core file's base schema and its migrations create, in
// schema order. `memory_cache` is among them (the core file carries one too)
// but is_memory_table keeps it.
std::span<const std::string_view> core_catalogue_tables();

// Whether a table belongs in a memory file: the memory schema's tables, the
// tables the memory store creates on demand and the storage tables of their
// full-text indexes. Exact, case-sensitive comparison.
bool is_memory_table(std::string_view name);

// The use ledger's tables in a memory file (`memory_chunk_use`, one row per
// fact and turn, and the one-row `use_ledger_state` with its seed row), each
// IF NOT EXISTS, in one batch: safe on every pass and every report. The
// first failing statement's error; the earlier ones stay applied.
Status ensure_use_ledger_tables(Connection& c);

}  // namespace orv::db
