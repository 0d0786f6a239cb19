// The dispatcher tick: one pass of the board's autonomous half over board.db
// (reclaim lapsed claims, find dead workers, stop runs over their time or
// budget, promote tasks whose parents are done, then claim and start
// workers), and the limits it runs under.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "board/board_database.h"
#include "board/report_types.h"
#include "util/error.h"

namespace orv::db {
class Database;
}  // namespace orv::db

namespace orv::board::dispatcher {

// The tick's limits, in this order.
struct DispatcherConfig {
  std::uint64_t claim_ttl_secs = 900;           // a claim's lifetime; base of the token's lifetime
  std::uint64_t max_parallel_per_tick = 5;      // tasks claimed in one tick at most
  std::uint64_t max_concurrent = 3;             // tasks "running" at once at most
  std::uint64_t circuit_breaker_limit = 5;      // consecutive failures before giving up
  std::uint64_t default_max_runtime_secs = 1800;  // runtime limit of a task without its own

  // The constants above, max_concurrent from ORV_BOARD_MAX_CONCURRENT
  // (trimmed, an unsigned decimal with one optional "+"; anything else 3).
  // Reads the environment at each call; never fails.
  static DispatcherConfig from_env();

  friend bool operator==(const DispatcherConfig&, const DispatcherConfig&) = default;
};

// The actor of every event the tick writes.
inline constexpr std::string_view kSystemActor = "system";

// The give-up rule: when `failures` >= cfg.circuit_breaker_limit, sets the
// task "blocked", appends "gave_up" {reason} and adds 1 to report.gave_up.
// Returns whether it gave up. The claim step applies it to start failures.
Result<bool> apply_give_up(BoardDatabase& store, const DispatcherConfig& cfg, std::string_view task_id,
                           std::int64_t failures, std::string_view reason, TickReport& report);

// One tick. `core` is the core database for minting worker write tokens
// (null when it could not be opened); with `dry_run` only the first five
// steps run. Returns the counts, or the first store error met (what was
// already written stays).
Result<TickReport> dispatch_tick(BoardDatabase& store, const DispatcherConfig& cfg,
                                 const std::filesystem::path& project_root,
                                 const std::shared_ptr<db::Database>& core, bool dry_run);

}  // namespace orv::board::dispatcher
