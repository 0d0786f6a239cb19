// DaemonState: what every connection and task of the daemon shares, held by
// reference count (std::shared_ptr) until the last of them lets go. Built
// once, at the end of start-up; nothing of it is saved.
//
// Thread-safe: the members are set before the state is shared and only read
// afterwards, except the reader cursor and the first sync's progress, which
// are atomic, and the small stores the prompt hook shares between prompts
// (prompt_hook/hook_host.h), each behind its own lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "prompt_hook/hook_host.h"

namespace orv::db {
class Database;
}
namespace orv::config::memory_config {
struct MemoryConfig;
}

namespace orv::daemon {

// The first sync of memory.db (or the resumption of one cut short), which
// runs as a task while the socket already serves: `status` reports it and
// searches answer from the chunks indexed so far. Written by the sync task
// only.
struct InitialSyncProgress {
  std::atomic<bool> running{false};
  std::atomic<std::uint64_t> files_done{0};
  // 0 until the memory folder has been listed.
  std::atomic<std::uint64_t> files_total{0};
};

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
  // memory.toml as loaded at start; null: every section absent.
  std::shared_ptr<const config::memory_config::MemoryConfig> memory_config;
  // What the prompt hook keeps between prompts.
  prompt_hook::HookStores prompt_stores;
  InitialSyncProgress initial_sync;

  // The connection a handler that only reads memory.db should use: the next
  // pool entry by the cursor, or the writer when the pool is empty.
  std::shared_ptr<db::Database> reader();
  // The connection of one search: the same pick as reader().
  std::shared_ptr<db::Database> search_connection() { return reader(); }
};

using StatePtr = std::shared_ptr<DaemonState>;

}  // namespace orv::daemon
