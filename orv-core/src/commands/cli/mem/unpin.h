// `mem unpin <chunk-id>`: clears the pin of one chunk (a free-text pin is
// deleted, with a removal receipt) and empties the prompt cache.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string_view>

#include "util/error.h"

namespace orv::cli::mem {

// Opens memory.db at `memory_db` read-write and unpins the trimmed
// `chunk_id`: "[mem unpin] {id}" or {"id","ok":true,"pinned":false} on
// `out`. A chunk that is not there fails with "chunk not found: {id}",
// after {"error","ok":false} on `out` with `json`. A database failure is
// the error under "unpin".
Status unpin(const std::filesystem::path& memory_db, std::string_view chunk_id, bool json, std::ostream& out);

}  // namespace orv::cli::mem
