// The `status` command: which daemon process answers, since when, which
// build, and whether its executable has been replaced on disk since it
// started (a stale daemon that should be restarted). Never fails.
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
};

// The facts of this process now, for a daemon that started at
// `state.started`.
StatusFacts gather_status_facts(const DaemonState& state);

// The "data" of the reply: pid, uptime_secs, started_at (wall seconds minus
// the uptime, 0 when that would go below 0 or the wall clock is unknown),
// version, build_profile, exe_path, exe_mtime (null when unknown) and
// stale_binary (exe_mtime known and later than started_at).
nlohmann::json status_data(const StatusFacts& facts);

// {"data": status_data(gather_status_facts(state)), "ok": true}.
nlohmann::json handle_status(DaemonState& state);

}  // namespace orv::daemon
