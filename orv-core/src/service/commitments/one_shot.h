// One commitments-lane run for a project folder, with everything it needs
// gathered here (the core database, memory.toml, the present instant, the
// person's zone and name), under the lane's exclusive lock
// `.orv/commitments.lock`: one run at a time across processes, released by
// the kernel when a holder dies. Also the daemon's periodic job around it
// and the one-time check of the extraction model. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commitments/report.h"
#include "util/error.h"

namespace orv::commitments {

// How long `loops run` waits for another run to finish.
inline constexpr std::chrono::milliseconds kRunLockWait = std::chrono::seconds(60);
// Message limits of the two callers.
inline constexpr std::uint64_t kRunCommandLimit = 500;
inline constexpr std::uint64_t kDaemonCycleLimit = 200;

// The error when another run holds the lock for the whole wait (its code()
// is EWOULDBLOCK).
inline constexpr std::string_view kLaneBusyMessage =
    "commitments lane busy: another run holds .orv/commitments.lock";
bool is_lane_busy(const Error& error);

// Opens <root>/orv-core.db ("open orv-core.db" on failure), takes the lane
// lock (waiting up to `lock_wait`), then runs the lane once with at most
// `limit` messages. Nothing is read while another run holds the lock.
Result<CommitmentCycleReport> run_lane_once(const std::filesystem::path& root, std::uint64_t limit,
                                            std::chrono::milliseconds lock_wait = kRunLockWait);

// The speaker of the extraction prompt: the first word of the gateway
// setting "user.display_name"; nothing without a gateway database or name.
std::optional<std::string> speaker_name();

// The daemon's commitments job: one run of at most 200 messages unless one
// is running in this process or another holds the lane lock; logs
// "[commitments] cycle failed: ..." or, for a first run or one that
// scanned anything, "[commitments] " and the summary. Never fails.
void daemon_cycle_job(const std::filesystem::path& root);

// Warns "[qo daemon] ⚠️ WARN ..." once when the configured Anthropic
// extraction model is unknown to the provider. Never fails.
void extraction_key_probe_job();

}  // namespace orv::commitments
