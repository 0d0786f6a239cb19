// How SQLite failures become orv errors, and the error texts of the
// connectors file reader.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "util/error.h"

namespace orv::db {

// The failure's own text as the whole message: no context before or after
// it and no causes, so a caller that adds context puts it in front. The
// SQLite result code is kept.
Error sql_err(const Error& failure);
// The SQLite library's text for a bare result code ("database is locked"
// for 5), with that code.
Error sql_err_msg(int result_code);

// The reader of connectors.toml fails with one of these, each beginning with
// the file's path.
// "<path>: [[server]] #<position> has no name" (position counts from 1).
Error connectors_unnamed_server(const std::filesystem::path& file, std::size_t position);
// "<path>: `server` must be [[server]] tables"
Error connectors_server_not_tables(const std::filesystem::path& file);
// "<path>: <TOML reader's error text>"
Error connectors_toml_error(const std::filesystem::path& file, std::string_view toml_error);
// "<path>: <the system's I/O error text>"
Error connectors_io_error(const std::filesystem::path& file, std::string_view io_error);

}  // namespace orv::db
