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

#include "db/metadata.h"

namespace orv::daemon {

// The metadata reads and writes (db/metadata.h), by their old names here.
using db::get_metadata;
using db::metadata_text;
using db::set_metadata;

// The variable `env_name` as it is when its trimmed text is not empty, else
// the row's text value, else nothing.
std::optional<std::string> setting_value(const std::filesystem::path& db_path,
                                         std::string_view env_name, std::string_view key);

// The setting as a switch: true for "1", "on", "yes", "YES", "true" and
// "TRUE" (trimmed), false for any other text, `default_value` when absent.
bool setting_flag(const std::filesystem::path& db_path, std::string_view env_name,
                  std::string_view key, bool default_value);

}  // namespace orv::daemon
