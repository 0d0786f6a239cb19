// `mem import-undo <job>`: takes back everything the job's source ever
// imported (its chunks, its files under memory/imports/<source>/ and, for
// conversation sources, its conversations in the gateway) and marks the
// job "undone".
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string_view>

#include "util/error.h"

namespace orv::cli::mem {

// The entries below `folder` that are not folders, at every level; an
// unreadable folder counts 0.
std::uint64_t count_files_recursive(const std::filesystem::path& folder);

// Opens memory.db at `memory_db`; a job without a row or with an unknown
// source fails "no import job '{id}' found (or its source is unknown)" and
// changes nothing. Then removes the source's chunks (receipted as "import
// undo"), deletes <workspace>/memory/imports/<source> (a failed deletion is
// ignored), deletes the source's conversations in <project>'s gateway.db
// for conversation sources, marks the job "undone" and prints the one
// summary line on `out`. Stops at the first failing step; what went stays
// gone.
Status import_undo(const std::filesystem::path& memory_db, const std::filesystem::path& project,
                   const std::filesystem::path& workspace, std::string_view job_id, std::ostream& out);

}  // namespace orv::cli::mem
