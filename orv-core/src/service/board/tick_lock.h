// One dispatcher tick and one notifier pass at a time per board file: an
// exclusive advisory lock on a file beside board.db, held for the pass.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "util/advisory_lock.h"
#include "util/error.h"

namespace orv::board {

// Held while alive; dropping it unlocks (the file stays in place).
struct TickLock {
  util::AdvisoryLock lock;
  std::filesystem::path path;
};

// The lock file of the pass `name` ("dispatch", "notifier") for the board
// file `board_db`: "<board file name>.<name>.lock" in the same folder.
std::filesystem::path tick_lock_path(const std::filesystem::path& board_db, std::string_view name);

// Takes the exclusive lock of tick_lock_path(board_db, name), creating the
// file (0600) when missing and waiting up to `wait` for another holder.
// After the wait: "another board <name> pass holds <lock file>; gave up
// after <n> s"; other failures name the file too.
Result<TickLock> acquire_tick_lock(const std::filesystem::path& board_db, std::string_view name,
                                   std::chrono::milliseconds wait = std::chrono::seconds(60));

}  // namespace orv::board
