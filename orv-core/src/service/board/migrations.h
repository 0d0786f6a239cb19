// The board.db migration runner: creates the file on first use, applies the
// numbered schema scripts it has not recorded yet, each in a write
// transaction of its own, and compares SQLite's foreign-key check before
// and after. Runs on a private connection with foreign keys off (the
// rebuild of `tasks` must not cascade); no other connection is affected.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace orv::sqlite {
class Connection;
}

namespace orv::board::migrate {

// One schema script: its three-digit version and its SQL batch.
struct Migration {
  std::string_view version;
  std::string_view sql;
};

// "001", "002", "003" with their scripts, ascending.
std::span<const Migration> migration_table();

// The outcome of a run; fields in the order of its JSON keys.
struct BoardMigrationReport {
  std::string board_db_path;
  std::vector<std::string> newly_applied;  // in the order applied
  std::vector<std::string> applied;        // all recorded versions, ascending by bytes
  std::optional<std::string> schema_version;  // the last of `applied`
  std::uint64_t dangling_rows = 0;         // after the run; 0 in status mode
};

struct BoardMigrateOptions {
  bool init = false;         // create the file when it is missing
  bool status_only = false;  // report without applying
  std::optional<std::string> to{};  // apply only versions up to and including this
};

// Brings the file at `path` up to date (or up to `to`). Each script runs in
// BEGIN IMMEDIATE and re-reads `schema_version` first, so two runs at once
// apply each script once. A failing script ends the run; scripts committed
// before it stay.
Result<BoardMigrationReport> run_migrations(const std::filesystem::path& path,
                                            const BoardMigrateOptions& options);
// The same with another script table (tests give one with a broken script).
Result<BoardMigrationReport> run_migrations(const std::filesystem::path& path,
                                            const BoardMigrateOptions& options,
                                            std::span<const Migration> table);

// The rows "PRAGMA foreign_key_check" yields, and the table of the first
// (empty when there is none).
Result<std::pair<std::uint64_t, std::string>> count_dangling_rows(sqlite::Connection& c);

// Records `version` in `schema_version`; call inside the script's transaction.
Status record_version(sqlite::Connection& transaction, std::string_view version);

// The report as pretty JSON (two spaces), keys in field order, with a
// closing line feed.
std::string report_json(const BoardMigrationReport& report);
// The text form: "board.db: <path>", one "applied: <v>" per new version,
// then "schema_version: <v> (<n> total applied)" or "schema_version: <none>".
std::string report_text(const BoardMigrationReport& report);

}  // namespace orv::board::migrate
