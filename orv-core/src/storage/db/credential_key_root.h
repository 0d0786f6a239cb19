// Where the install key of a core file lives: the folder of the file itself,
// so the key sits beside the values it seals. Shared by the credential reads
// (db/credentials.cpp) and the OAuth writes (db/oauth_records.cpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "db/sqlite_names.h"
#include "project/root.h"

namespace orv::db {

// The project root whose `.orv/credential.key` seals the values of the file
// behind `c`; nothing for a database without a file (in memory, temporary),
// which has no install key to read or write sealed values with.
inline std::optional<project::Root> key_root(const Connection& c) {
  const std::string file = c.main_file();
  if (file.empty()) return std::nullopt;
  std::filesystem::path folder = std::filesystem::path(file).parent_path();
  if (folder.empty()) return std::nullopt;
  return project::Root{std::move(folder)};
}

}  // namespace orv::db
