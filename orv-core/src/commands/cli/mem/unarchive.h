// `mem unarchive`: brings notes that the janitor archived back into
// automatic recall (one by chunk id, or all of them); writes unless told
// `--dry-run`.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "util/error.h"

namespace orv::cli::mem {

// Opens memory.db at `memory_db`, restores (or with `dry_run` counts) the
// archived notes and prints "{n} archived note(s) restored to automatic
// recall", the dry-run form, or {"archived_matched","dry_run","id","ok",
// "restored"} on `out`.
Status unarchive(const std::filesystem::path& memory_db, const std::optional<std::string>& id, bool dry_run,
                 bool json, std::ostream& out);

}  // namespace orv::cli::mem
