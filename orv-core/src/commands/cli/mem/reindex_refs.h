// `mem reindex-refs`: every chunk's references found again and resolved
// against the workspace as it is now, replacing all of memory_refs at once.
#pragma once

#include <filesystem>
#include <iosfwd>

#include "util/error.h"

namespace orv::cli::mem {

// Opens memory.db at `memory_db`, rebuilds memory_refs from every chunk
// text with targets looked up under `workspace` (one transaction: a failure
// keeps the old references) and prints "Reindexed refs across {n} chunks —
// {e} refs extracted, {r} resolved (workspace_root={workspace})", or with
// `json` the four counts and the folder as a two-space indented object.
Status reindex_refs(const std::filesystem::path& memory_db, const std::filesystem::path& workspace,
                    bool json, std::ostream& out);

}  // namespace orv::cli::mem
