// The `status` command: which daemon process answers, since when, which
// build, whether its executable has been replaced on disk since it started
// (a stale daemon that should be restarted), and whether it is still
// indexing memory.db for the first time. Never fails.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "daemon/daemon_state.h"

namespace orv::daemon {

// What the report is made of, gathered apart so that tests can fix it.
struct StatusFacts {
  std::uint32_t pid = 0;
  std::uint64_t uptime_secs = 0;
  // Whole seconds of the wall clock since the Unix epoch; nothing before it.
  std::optional<std::int64_t> wall_secs;
  std::optional<std::string> exe_path;
  // The executable's modification time in whole seconds since the epoch.
  std::optional<std::int64_t> exe_mtime;
  // While the first sync of an empty memory.db runs: its files done and
  // listed (0 until the listing is known).
  struct Sync {
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
  };
  std::optional<Sync> initial_sync;
};

// The facts of this process now, for a daemon that started at
// `state.started`.
StatusFacts gather_status_facts(const DaemonState& state);

// The "data" of the reply: pid, uptime_secs, started_at (wall seconds minus
// the uptime, 0 when that would go below 0 or the wall clock is unknown),
// version, build_profile, exe_path, exe_mtime (null when unknown) and
// stale_binary (exe_mtime known and later than started_at), syncing
// (whether the first sync runs) and, while it does, initial_sync
// {"files_done":N,"files_total":M}.
nlohmann::json status_data(const StatusFacts& facts);

// {"data": status_data(gather_status_facts(state)), "ok": true}.
nlohmann::json handle_status(DaemonState& state);

}  // namespace orv::daemon
