// Micro promotion: what today's daily memory log gained since the last run
// (remembered in <workspace>/.promote_micro_offset) goes to the curator, and
// the durable items join MEMORY.md's managed block. Retired: runs only when
// ORV_ALLOW_RETIRED_MEMORY_PROMOTE allows it. Not synchronised.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory_flush {

// Where the delta of today's log starts, from the offset file's text
// ("YYYY-MM-DD:N", or the older plain "N"; none when it could not be read):
// 0 for another day, a number that does not parse, or one past `log_length`.
std::uint64_t micro_offset(std::optional<std::string_view> offset_file, std::string_view today,
                           std::uint64_t log_length);

// The delta without the lines that came from an import or an IDE capture
// ("scope:import:", "scope:capture:"), joined with "\n".
std::string drop_imported_lines(std::string_view delta);

// The pass. With `db` (memory.db) the workspace is re-indexed after a
// write. Prints "[orv-mem promote-micro] … action=…" unless it fails.
Status promote_micro(db::Database* db);

}  // namespace orv::memory_flush
