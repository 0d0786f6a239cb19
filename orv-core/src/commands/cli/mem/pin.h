// `mem pin <chunk-id>`: sets the pinned flag of one existing chunk, so that
// it gets the retrieval boost and stands in the first tier of the rendered
// MEMORY.md. Served before the core database opens.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string_view>

#include "util/error.h"

namespace orv::cli::mem {

// Trims `chunk_id` (empty: "chunk_id is empty", before any database is
// opened), opens memory.db at `memory_db` and pins the chunk: "pinned chunk
// {id}" or {"id","ok","pinned"} on `out`. An unknown id fails with "chunk
// not found: {id}", after {"error","ok":false} on `out` with `json`.
Status pin(const std::filesystem::path& memory_db, std::string_view chunk_id, bool json, std::ostream& out);

}  // namespace orv::cli::mem
