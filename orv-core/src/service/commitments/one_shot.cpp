// The one-shot lane run, its lock and the daemon's jobs; see one_shot.h.
#include "commitments/one_shot.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "commitments/clock.h"
#include "commitments/cycle.h"
#include "config/gateway_setting.h"
#include "config/memory_config.h"
#include "db/database.h"
#include "llm/anthropic.h"
#include "user_time/user_time.h"
#include "util/advisory_lock.h"
#include "util/text.h"

namespace orv::commitments {

namespace {

namespace fs = std::filesystem;
using config::memory_config::MemoryConfig;

// A configuration that cannot be loaded is replaced by the defaults, so neither a run nor the key
// probe stops on it.
MemoryConfig loaded_config() {
  auto config = MemoryConfig::load();
  return config ? std::move(*config) : MemoryConfig{};
}

Result<util::AdvisoryLock> take_lane_lock(const fs::path& root, std::chrono::milliseconds wait) {
  std::error_code ec;
  // A failure to create the folder is not reported here; the result of the lock call decides.
  fs::create_directories(root / ".orv", ec);
  auto lock = util::lock_exclusively(root / ".orv" / "commitments.lock", wait);
  if (lock) return lock;
  // The busy error is built without added context because is_lane_busy compares the exact message;
  // other failures keep their cause under a context line.
  if (lock.error().code() == EWOULDBLOCK)
    return fail(Error(std::string(kLaneBusyMessage), EWOULDBLOCK));
  return fail(lock.error().context("lock .orv/commitments.lock"));
}

// Set while a daemon cycle runs in this process.
std::atomic<bool> g_cycle_running{false};

// Construct this only after winning the flag: a caller that lost the exchange would otherwise
// clear the winner's flag on its way out.
struct ClearOnExit {
  std::atomic<bool>& flag;
  ~ClearOnExit() { flag.store(false); }
};

}  // namespace

bool is_lane_busy(const Error& error) {
  return error.code() == EWOULDBLOCK && error.message() == kLaneBusyMessage;
}

std::optional<std::string> speaker_name() {
  const fs::path gateway = config::memory_config::gateway_db_path();
  std::error_code ec;
  // With the error_code form a failed check also reads as "not there", so it gives no speaker
  // instead of throwing.
  if (!fs::exists(gateway, ec)) return std::nullopt;
  auto name = config::gateway_setting(gateway, "user.display_name");
  if (!name) return std::nullopt;
  auto words = util::white_space_words(*name);
  if (words.empty()) return std::nullopt;
  return std::string(words.front());
}

Result<CommitmentCycleReport> run_lane_once(const fs::path& root, std::uint64_t limit,
                                            std::chrono::milliseconds lock_wait) {
  // Opened before the lock is tried, so a root without a usable database fails without creating
  // .orv.
  auto db = db::Database::new_((root / "orv-core.db").string());
  if (!db) return fail(db.error().context("open orv-core.db"));
  auto lock = take_lane_lock(root, lock_wait);
  if (!lock) return fail(lock.error());

  // Gathered only once the lock is held: after a long wait the instant, settings and name are
  // those of the real start. The limit is capped because a larger unsigned value would turn
  // negative in the cast.
  const MemoryConfig config = loaded_config();
  const LaneInputs inputs{.now = clock_now(),
                          .zone = user_time::user_tz(),
                          .limit = static_cast<std::int64_t>(
                              std::min<std::uint64_t>(limit, INT64_MAX)),
                          .config = config,
                          .speaker = speaker_name()};
  return run_lane(**db, inputs);
}

void daemon_cycle_job(const fs::path& root) {
  bool expected = false;
  if (!g_cycle_running.compare_exchange_strong(expected, true)) return;
  ClearOnExit clear{g_cycle_running};
  // A zero wait gives up at once instead of blocking the daemon behind another process.
  auto report = run_lane_once(root, kDaemonCycleLimit, std::chrono::milliseconds(0));
  if (!report) {
    if (is_lane_busy(report.error())) return;  // another process is running the lane
    fmt::print(stderr, "[commitments] cycle failed: {}\n", report.error().chain());
    return;
  }
  // Tests whether primed_to is present, not its value: a first run on an empty database primes to
  // 0 and is still logged.
  if (report->primed_to || report->scanned > 0)
    fmt::print(stderr, "[commitments] {}\n", report->summary());
}

void extraction_key_probe_job() {
  if (auto warning = llm::probe_anthropic_key(loaded_config()))
    fmt::print(stderr, "[qo daemon] ⚠️ WARN {}\n", *warning);
}

}  // namespace orv::commitments
