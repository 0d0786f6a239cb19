// Daemon settings kept as rows of the core file's metadata table, with an
// environment variable of the same meaning taking precedence when it is set
// and not blank. Each call opens and closes its own connection (2-second
// busy wait), so the settings are read afresh at every use; none of them
// reports an error. Thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv::sqlite {
class Connection;
}

namespace orv::daemon {

// The text stored under `key` in the metadata table of `c`, or nothing when
// the row is absent or cannot be read.
std::optional<std::string> metadata_text(sqlite::Connection& c, std::string_view key);

// The text stored under `key` in the core file at `db_path`; nothing when
// the file cannot be opened or the row is absent or unreadable.
std::optional<std::string> metadata_text(const std::filesystem::path& db_path, std::string_view key);

// Stores `value` under `key`; every failure is dropped. Opening a path
// where no database exists creates an empty file.
void set_metadata(const std::filesystem::path& db_path, std::string_view key,
                  std::string_view value);

// The variable `env_name` as it is when its trimmed text is not empty, else
// the row's text value, else nothing.
std::optional<std::string> setting_value(const std::filesystem::path& db_path,
                                         std::string_view env_name, std::string_view key);

// The setting as a switch: true for "1", "on", "yes", "YES", "true" and
// "TRUE" (trimmed), false for any other text, `default_value` when absent.
bool setting_flag(const std::filesystem::path& db_path, std::string_view env_name,
                  std::string_view key, bool default_value);

}  // namespace orv::daemon
