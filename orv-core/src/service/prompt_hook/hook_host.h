// What the prompt hook needs from the process that serves it (the daemon):
// the project's folder and databases, a read connection per search, a pool
// of threads for blocking work and the worker's start, passed in as a
// HookHost; and what the hook keeps from one prompt to the next (HookStores),
// which the host owns for as long as it serves prompts.
//
// Thread-safe: the host's members are set before the first prompt and only
// read afterwards; each store keeps its own lock.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "continuity/resolver.h"
#include "prompt_hook/continuity_slo.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::config::memory_config {
struct MemoryConfig;
}

namespace orv::prompt_hook {

// The worker's intent results by scan window (prompt_hook/worker_bridge.h).
class IntentSignalCache;

// The chunk ids injected by the last prompts that injected anything, oldest
// first, at most kRecentRecallEntries entries. Prompts only ever try the
// lock: a busy ring is skipped, never waited for.
inline constexpr std::size_t kRecentRecallEntries = 3;
struct RecentRecallRing {
  std::mutex mu;
  std::deque<std::vector<std::string>> entries;
};

// A lens the ambient router queued for the next prompt to show.
struct PendingLens {
  std::string lens;
  std::string source_url;
  std::string note;
  std::int64_t queued_at_ms = 0;  // milliseconds since the Unix epoch
  int confidence = 0;             // 0 to 100
};

// At most one pending lens; the first prompt that looks takes it out.
struct PendingLensSlot {
  std::mutex mu;
  std::optional<PendingLens> lens;
};

// Shared between prompts (see the types above).
struct HookStores {
  // The record-turn timing.
  ContinuitySlo continuity_slo;
  // The continuity resolver's cache of principals.
  continuity::resolver::ResolverCache resolver_cache;
  RecentRecallRing recent_recall;
  // Null in hosts built for tests: the intent step then caches nothing.
  std::shared_ptr<IntentSignalCache> intent_results;
  PendingLensSlot pending_lens;
};

// Queues a blocking job on the host's pool; fails, dropping the job, when
// the pool can take none. A job must not throw.
using PostBlocking = std::function<Status(std::function<void()> job)>;
// Makes sure the project's worker runs (a ping, else a launch).
using EnsureWorker = std::function<Status(const std::filesystem::path& root)>;

struct HookHost {
  explicit HookHost(HookStores& owned) : stores(owned) {}

  // The prompts' stores, owned by the host; they outlive every prompt.
  HookStores& stores;
  // The project root folder.
  std::filesystem::path root;
  // The memory.db writer; null only in hosts built for tests.
  std::shared_ptr<db::Database> memory_db;
  // orv-core.db, absent when it could not be opened.
  std::shared_ptr<db::Database> core_db;
  // memory.toml as loaded at start; null: every section absent.
  std::shared_ptr<const config::memory_config::MemoryConfig> memory_config;
  // The host's pick of a read-only memory.db connection; unset: the writer.
  std::function<std::shared_ptr<db::Database>()> pick_reader;
  PostBlocking post_blocking;
  EnsureWorker ensure_worker;

  // The connection one read of memory.db should use.
  std::shared_ptr<db::Database> reader() const { return pick_reader ? pick_reader() : memory_db; }
  // post_blocking's answer; an error when the host gave no pool.
  Status post(std::function<void()> job) const {
    if (!post_blocking) return fail("the prompt hook's host has no blocking pool");
    return post_blocking(std::move(job));
  }
};

}  // namespace orv::prompt_hook
