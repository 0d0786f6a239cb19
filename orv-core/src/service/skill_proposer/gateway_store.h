// The gateway console's database (config::memory_config::gateway_db_path)
// as the proposer opens it: the read-write and read-only opens (neither ever
// creates it), and whether it knows its conversations. The file and its
// tables belong to the gateway.
#pragma once

#include <filesystem>

#include "sqlite/sqlite.h"
#include "util/error.h"

namespace orv::skill_proposer {

// The file opened read-write but never created, waiting up to 2 s on the
// gateway's locks; a missing file or folder is an error.
Result<sqlite::Connection> open_gateway_existing(const std::filesystem::path& path);
// The file opened read-only, never created, with no busy time-out.
Result<sqlite::Connection> open_gateway_read_only(const std::filesystem::path& path);
// Whether the file has gateway_conversations (older files lack it).
bool has_conversations_table(sqlite::Connection& gateway);

}  // namespace orv::skill_proposer
