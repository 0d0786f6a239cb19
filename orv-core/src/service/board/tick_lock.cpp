// The lock that keeps passes over one board file from overlapping.
#include "board/tick_lock.h"

#include <cerrno>

#include <fmt/format.h>

namespace orv::board {

// Derives the lock file's path from the board file and the pass name, takes the lock there, and
// returns both in one value the caller keeps for the pass. Each pass name maps to its own file, so
// two different passes over one board never wait for each other.
std::filesystem::path tick_lock_path(const std::filesystem::path& board_db, std::string_view name) {
  std::filesystem::path file = board_db.filename();
  if (file.empty()) file = "board.db";
  return board_db.parent_path() / fmt::format("{}.{}.lock", file.string(), name);
}

Result<TickLock> acquire_tick_lock(const std::filesystem::path& board_db, std::string_view name,
                                   std::chrono::milliseconds wait) {
  TickLock held;
  held.path = tick_lock_path(board_db, name);
  auto lock = util::lock_exclusively(held.path, wait);
  if (!lock) {
    if (lock.error().code() == EWOULDBLOCK) {
      // The cast drops the fraction, so a wait of 150 ms is reported as 0 s.
      auto secs = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
      return fail(fmt::format("another board {} pass holds {}; gave up after {} s", name,
                              held.path.string(), secs));
    }
    return fail(lock.error().context(fmt::format("board {} lock {}", name, held.path.string())));
  }
  held.lock = std::move(*lock);
  return held;
}

}  // namespace orv::board
