// `mem refs`: the references found in memory (anchors, plan names, file
// paths) whose raw text matches a query, each with the chunk that holds it;
// and the two errors with which memory commands report a failed open of
// memory.db.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.h"

namespace orv::cli::mem {

// "memory.db readonly open failed: {cause}".
Error memory_db_readonly_error(const Error& cause);
// "memory.db writable open failed: {cause}".
Error memory_db_writable_error(const Error& cause);

// The two LIKE patterns of a query: "%" + query + "%", and the same with
// every leading "§" removed. The query is not escaped: its "%" and "_" are
// wildcards on purpose.
std::pair<std::string, std::string> refs_patterns(std::string_view query);

// Opens memory.db at `memory_db` as a read-only snapshot (no writable
// fallback: memory_db_readonly_error) and prints the matching references
// on `out`: "{n} ref(s) matching '{query}':" and three lines each, or the
// not-found line and its hint; with `json` a two-space indented array.
Status refs(const std::filesystem::path& memory_db, std::string_view query, bool json, std::ostream& out);

}  // namespace orv::cli::mem
