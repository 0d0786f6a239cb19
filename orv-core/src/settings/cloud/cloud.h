// Where a cloud instance keeps its data and who it belongs to: the data
// folder and project root, the member id, and the one-key reader of a
// `.env` file that the member id falls back on. Reads the environment, the
// current folder and files afresh on each call; no state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv::cloud {

struct CloudPaths {
  // ORV_DATA_DIR as set when its trimmed text is not empty, else "/data".
  std::filesystem::path data_dir;
  // ORV_PROJECT_PATH trimmed when it names an existing folder, else the
  // current folder; empty when the current folder cannot be read.
  std::filesystem::path project_root;
};
CloudPaths paths();

// ORV_USER_ID as set when its trimmed text is not empty; else the key
// ORV_USER_ID of `<data_dir>/.env`.
std::optional<std::string> member_id();

// The value of `key` in the file: the first line that, trimmed, starts with
// `key` and "=" gives the rest, trimmed and stripped of every leading and
// trailing double quote; nothing when that is empty, when no line has the
// key or when the file cannot be read.
std::optional<std::string> env_file_value(const std::filesystem::path& file, std::string_view key);

}  // namespace orv::cloud
