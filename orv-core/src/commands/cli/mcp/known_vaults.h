// The vault names of the project's memory.db, for flagging a client whose
// vault does not exist.
#pragma once

#include <filesystem>

#include "cli/mcp/reports.h"

namespace orv::cli::mcp {

// Opens memory.db (as the program opens it) and reads its vault names;
// none when either step fails.
KnownVaults known_vaults(const std::filesystem::path& memory_db);

}  // namespace orv::cli::mcp
