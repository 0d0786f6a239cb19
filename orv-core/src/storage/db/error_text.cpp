// SQLite failures as orv errors; the connectors file's error texts.
#include "db/error_text.h"

#include <sqlite3.h>

#include <fmt/format.h>

namespace orv::db {

// Turns SQLite failures and connectors-file problems into `Error` values. The two SQL functions
// carry the result code along, while the connectors functions pass only a message that starts with
// the file's path.
Error sql_err(const Error& failure) { return Error(failure.message(), failure.code()); }

Error sql_err_msg(int result_code) { return Error(sqlite3_errstr(result_code), result_code); }

// `position` is printed as given, so a caller looping from index 0 has to add 1 first.
Error connectors_unnamed_server(const std::filesystem::path& file, std::size_t position) {
  return Error(fmt::format("{}: [[server]] #{} has no name", file.string(), position));
}

Error connectors_server_not_tables(const std::filesystem::path& file) {
  return Error(fmt::format("{}: `server` must be [[server]] tables", file.string()));
}

Error connectors_toml_error(const std::filesystem::path& file, std::string_view toml_error) {
  return Error(fmt::format("{}: {}", file.string(), toml_error));
}

Error connectors_io_error(const std::filesystem::path& file, std::string_view io_error) {
  return Error(fmt::format("{}: {}", file.string(), io_error));
}

}  // namespace orv::db
