// Opening a database file for a command that only reads it.
#pragma once

#include <filesystem>
#include <memory>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::cli::mem {

// `path` opened read-only (a `mode=ro` snapshot that still sees a live
// writer's log); never creates the file. Fails with "open {path}" over the
// database's error.
Result<std::shared_ptr<db::Database>> open_memory_db(const std::filesystem::path& path);

}  // namespace orv::cli::mem
