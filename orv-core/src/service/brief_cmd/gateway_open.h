// The message on a failed read-only open of the console gateway's database.
// Pure; thread-safe.
#pragma once

#include <filesystem>

#include "sqlite/sqlite.h"
#include "util/error.h"

namespace orv::brief_cmd {

// The connection unchanged; a failure wrapped in "open gateway.db read-only
// at {path}" (the whole path as given, unquoted, bytes that do not decode
// as U+FFFD) with the database's error as its cause.
Result<sqlite::Connection> gateway_open_context(Result<sqlite::Connection> outcome,
                                                const std::filesystem::path& path);

}  // namespace orv::brief_cmd
