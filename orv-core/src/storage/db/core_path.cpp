/*
 * Joins a folder and the core file name; the root overload forwards root.path.
 */
#include "db/core_path.h"

namespace orv::db {

std::filesystem::path core_db_path(const std::filesystem::path& folder) {
  return folder / kCoreDbFileName;
}

std::filesystem::path core_db_path(const project::Root& root) { return core_db_path(root.path); }

}  // namespace orv::db
