// `mem pin`: sets the pinned flag of one existing chunk, so that it gets the
// retrieval boost and stands in the first tier of the rendered MEMORY.md;
// pins a new fact (`--text`); or pins the hand-written zone of an old
// MEMORY.md (`--import-curated`). Served before the core database opens.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::cli::mem {

// Trims `chunk_id` (empty: "chunk_id is empty", before any database is
// opened), opens memory.db at `memory_db` and pins the chunk: "pinned chunk
// {id}" or {"id","ok","pinned"} on `out`. An unknown id fails with "chunk
// not found: {id}", after {"error","ok":false} on `out` with `json`.
Status pin(const std::filesystem::path& memory_db, std::string_view chunk_id, bool json, std::ostream& out);

// The `--text` and `--import-curated` forms (the import wins over a text),
// on memory.db at `memory_db` opened read-write. `--text`: pins `text` under
// `section` for `project` (none: global) and prints "[mem pin] pinned {id}
// under {section} ({project|global})"; the rendering is not refreshed. The
// import: pins the bullets of the workspace's MEMORY.md above the
// auto-memory marker (a missing file reads as empty), prints both counts,
// then renders the global MEMORY.md, writes it into the workspace folder and
// prints its counts.
Status pin_with_render(const std::filesystem::path& memory_db, std::string_view section,
                       const std::optional<std::string>& text, const std::optional<std::string>& project,
                       bool import_curated, std::ostream& out);

}  // namespace orv::cli::mem
