// Opening a frozen copy of memory.db that a bench grades (`--db`): read-only
// with its write-ahead log honoured, and only when the copy's folder refuses
// that (no -shm can be made there) as an immutable snapshot, which is safe
// because nothing writes a frozen copy. Never used on the live file.
#pragma once

#include <filesystem>
#include <memory>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::cli::mem {

// `path` opened for reading and checked with one read. Fails with
// "open {path}" over the read-only open's error when neither open reads.
Result<std::shared_ptr<db::Database>> open_frozen_copy(const std::filesystem::path& path);

}  // namespace orv::cli::mem
