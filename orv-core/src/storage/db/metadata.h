// The small key/value table `metadata` that a database file may hold: the
// daemon's settings and the last-run stamps of its periodic passes.
//
// The path forms open and close a connection of their own (2-second busy
// wait), so every call reads afresh and any thread may call them; SQLite's
// locking arbitrates between processes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::sqlite {
class Connection;
class Statement;
}  // namespace orv::sqlite

namespace orv::db {

// Binds `key` as the only parameter of `stmt` (a SELECT of one value by
// key), steps once and gives column 0 of the first row as text. Errors: the
// statement takes another number of parameters than one ("metadata lookup
// takes one parameter, not {n}"), no row ("no metadata row for {key}"), a
// value that is not text (NULL included: the checked reader's column error),
// a failed bind or step. The statement is reset in every case.
Result<std::string> metadata_lookup(sqlite::Statement& stmt, std::string_view key);

// The text stored under `key` in the metadata table of `c`, or nothing when
// the row is absent or cannot be read.
std::optional<std::string> metadata_text(sqlite::Connection& c, std::string_view key);

// The text stored under `key` in the database file at `db_path`; nothing
// when the file cannot be opened, the table or row is absent, or the value
// is not text.
std::optional<std::string> get_metadata(const std::filesystem::path& db_path, std::string_view key);

// Stores `value` under `key`; every failure is dropped. Opening a path
// where no database exists creates an empty file.
void set_metadata(const std::filesystem::path& db_path, std::string_view key,
                  std::string_view value);

}  // namespace orv::db
