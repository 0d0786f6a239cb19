// `mem extract-import --job <id>`: drains the memory extraction of one
// conversation import job in the foreground.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string_view>

#include "util/error.h"

namespace orv::cli::mem {

// Opens memory.db at `memory_db`; a job without a row fails "no import job
// '{id}' found" before any extraction. Otherwise runs up to `batches`
// batches of the import extractor over the job's conversations in
// <project>'s gateway.db, writing into <workspace>, and prints
// "extract-import [{id}]: {n} bullet(s) written → memory/imports/{source}/
// extracted-*.md" on `out`.
Status extract_import(const std::filesystem::path& memory_db, const std::filesystem::path& project,
                      const std::filesystem::path& workspace, std::string_view job_id, std::uint32_t batches,
                      std::ostream& out);

}  // namespace orv::cli::mem
