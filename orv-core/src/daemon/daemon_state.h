// DaemonState: what every connection and task of the daemon shares, held by
// reference count (std::shared_ptr) until the last of them lets go. Built
// once, at the end of start-up; nothing of it is saved.
//
// Thread-safe: the members are set before the state is shared and only read
// afterwards, except the reader cursor, which is atomic.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace orv::db {
class Database;
}

namespace orv::daemon {

struct DaemonState {
  // The project root folder.
  std::filesystem::path root;
  // The instant the daemon started, on the monotonic clock (uptime).
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // The memory.db writer; null only in states built for tests and tools.
  std::shared_ptr<db::Database> memory_db;
  // The read-only memory.db connections opened at start (possibly none).
  std::vector<std::shared_ptr<db::Database>> read_pool;
  // Spreads readers over `read_pool`; wraps.
  std::atomic<std::uint64_t> read_cursor{0};
  // orv-core.db, absent when it could not be opened.
  std::shared_ptr<db::Database> core_db;

  // The connection a handler that only reads memory.db should use: the next
  // pool entry by the cursor, or the writer when the pool is empty.
  std::shared_ptr<db::Database> reader();
  // The connection of one search: the same pick as reader().
  std::shared_ptr<db::Database> search_connection() { return reader(); }
};

using StatePtr = std::shared_ptr<DaemonState>;

}  // namespace orv::daemon
