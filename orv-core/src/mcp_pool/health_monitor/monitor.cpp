// The health monitor's cache and its update rule, the summary, the
// monitoring flag with its probe loop, the re-sync interval and the
// process-wide slot.
#include "health_monitor/monitor.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "health_monitor/check.h"
#include "health_monitor/monitor_state.h"
#include "mcp_client/debug_log.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::health_monitor {
namespace {

// Keeps one health entry per server in state that copies of a monitor share, updated from probe
// results. A background thread repeats run_pass, each time followed by the caller's callback,
// until a stop flag under loop_mu ends it; readers take copies or totals under the cache's lock.
// Starting sets the running flag before the thread exists, and stopping clears it before joining.
// A separate table of instants decides when a server's tools are due again, and one process-wide
// slot holds a monitor for callers that share it.
void debug(const std::string& line) { mcp_client::debug_line(line); }

// Only reports the poisoning; its callers carry on with the value they find.
void note_poisoned(bool poisoned, std::string_view lock_name, std::string_view where) {
  if (poisoned) debug(fmt::format("\u26a0\ufe0f  {} lock poisoned in {}: {}", lock_name, where, kPoisonedLockText));
}

std::uint64_t whole_ms(std::chrono::nanoseconds d) {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(d.count() / 1'000'000);
}

// old × 0.7 + new × 0.3 in whole milliseconds, truncated into the unsigned
// 64-bit range.
std::uint64_t moving_average(std::uint64_t old_ms, std::uint64_t new_ms) {
  // With 100 ms stored and 205 ms measured, 70 + 61.5 gives 131.5, kept as 131. The guards below
  // are needed because converting a double outside the target's range is undefined; the upper
  // limit is 2^64.
  const double avg = static_cast<double>(old_ms) * 0.7 + static_cast<double>(new_ms) * 0.3;
  if (!(avg > 0)) return 0;
  if (avg >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(avg);
}

// A successful probe can still rank below Healthy: tools plus prompts or resources are Healthy,
// one side alone is Degraded, neither is Unhealthy. Without capabilities the success alone
// decides.
HealthStatus status_after_success(const std::optional<ServerCapabilities>& caps) {
  if (!caps) return HealthStatus::Healthy;
  const bool tools = caps->tools_available;
  const bool others = caps->prompts_available || caps->resources_available;
  if (tools && others) return HealthStatus::Healthy;
  if (tools || others) return HealthStatus::Degraded;
  return HealthStatus::Unhealthy;
}

void loop_body(HealthMonitor monitor, HealthMonitor::PassCallback after_each_pass,
               std::shared_ptr<HealthMonitor::State> state) {
  auto interval = monitor.config().check_interval;
  // With a zero or negative interval the wait would return at once and passes would run back to
  // back.
  if (interval <= std::chrono::nanoseconds::zero()) interval = std::chrono::seconds(1);
  while (true) {
    {
      std::lock_guard lock(state->loop_mu);
      if (state->stop_requested) return;
    }
    auto pass = run_pass(monitor);
    if (!pass) debug(fmt::format("\u274c Health check failed: {}", pass.error().chain()));
    if (after_each_pass) after_each_pass(monitor);
    // loop_mu is free during the pass, so a stop can be recorded meanwhile and is seen here
    // without waiting. The interval counts from the end of the pass and callback: 30 s after 10 s
    // of work puts starts 40 s apart.
    std::unique_lock lock(state->loop_mu);
    if (state->loop_cv.wait_for(lock, interval, [&] { return state->stop_requested; })) return;
  }
}

}  // namespace

HealthMonitor::State::~State() {
  // The loop's thread holds a handle of its own, so the last handle can be
  // dropped on that thread only once it has left its loop.
  if (loop.joinable()) {
    // A thread cannot join itself, and destroying a std::thread that is still joinable terminates
    // the process, so on its own thread the handle is detached.
    if (loop.get_id() == std::this_thread::get_id())
      loop.detach();
    else
      loop.join();
  }
}

HealthSummary summary_of(const HealthStats& stats) {
  return HealthSummary{stats.total_servers,
                       stats.healthy,
                       stats.degraded,
                       stats.unhealthy,
                       stats.avg_success_rate,
                       std::chrono::duration_cast<std::chrono::nanoseconds>(stats.avg_response_time),
                       stats.total_checks};
}

HealthMonitor::HealthMonitor(DatabasePtr db, PoolPtr pool, MonitorConfig config)
    : db_(std::move(db)),
      pool_(std::move(pool)),
      state_(std::make_shared<State>()),
      config_(config),
      started_at_(Clock::now()) {}

HealthMonitor HealthMonitor::new_(DatabasePtr db, PoolPtr pool) {
  return HealthMonitor(std::move(db), std::move(pool), MonitorConfig{});
}

HealthMonitor HealthMonitor::with_config(DatabasePtr db, PoolPtr pool, MonitorConfig config) {
  return HealthMonitor(std::move(db), std::move(pool), config);
}

void HealthMonitor::update_health_cache(const HealthCheckResult& result) const {
  Held cache(state_->health_cache);
  note_poisoned(cache.poisoned(), "health_cache", "update_health_cache");
  const auto now = WallClock::now();
  auto [it, inserted] = cache->try_emplace(result.server_name);
  ServerHealth& entry = it->second;
  if (inserted) entry.server_name = result.server_name;

  entry.last_check = now;
  entry.total_checks += 1;
  entry.last_error = result.error;
  // A result without capabilities leaves the earlier ones in place, whereas last_error is
  // overwritten and so cleared by a result without an error.
  if (result.capabilities) entry.capabilities = *result.capabilities;
  if (result.is_healthy) {
    entry.last_success = now;
    entry.consecutive_failures = 0;
    entry.status = status_after_success(result.capabilities);
  } else {
    if (entry.consecutive_failures < std::numeric_limits<std::uint32_t>::max()) entry.consecutive_failures += 1;
    // The first two failures in a row give Degraded, the third Unhealthy.
    entry.status = entry.consecutive_failures < 3 ? HealthStatus::Degraded : HealthStatus::Unhealthy;
  }
  // Only the current run of failures lowers the rate: 10 checks ending in 2 failures give 80, and
  // the next success returns it to 100. total_checks was raised above, which keeps the divisor
  // from being zero.
  entry.success_rate = (static_cast<double>(entry.total_checks) - static_cast<double>(entry.consecutive_failures)) /
                       static_cast<double>(entry.total_checks) * 100.0;
  entry.avg_response_time = std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(
      moving_average(static_cast<std::uint64_t>(std::max<std::int64_t>(entry.avg_response_time.count(), 0)),
                     whole_ms(result.response_time)),
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))));
}

HealthStats HealthMonitor::get_health_stats() const {
  HealthStats stats;
  {
    Held cache(state_->health_cache);
    note_poisoned(cache.poisoned(), "health_cache", "get_health_stats");
    stats.total_servers = cache->size();
    double rate_sum = 0;
    unsigned __int128 ms_sum = 0;
    for (const auto& [name, entry] : *cache) {
      switch (entry.status) {
        case HealthStatus::Healthy:
          ++stats.healthy;
          break;
        case HealthStatus::Degraded:
          ++stats.degraded;
          break;
        case HealthStatus::Unhealthy:
        case HealthStatus::Recovering:
          ++stats.unhealthy;
          break;
        // Counted in total_servers but in none of the three groups, which can therefore add up to
        // less than the total.
        case HealthStatus::Unknown:
          break;
      }
      rate_sum += entry.success_rate;
      ms_sum += static_cast<std::uint64_t>(std::max<std::int64_t>(entry.avg_response_time.count(), 0));
      stats.total_checks += entry.total_checks;
    }
    if (!cache->empty()) {
      // Servers weigh the same whatever their number of checks: rates of 100 and 50 average to 75.
      stats.avg_success_rate = rate_sum / static_cast<double>(cache->size());
      stats.avg_response_time =
          std::chrono::milliseconds(static_cast<std::int64_t>(ms_sum / cache->size()));
    }
  }
  stats.uptime = Clock::now() - started_at_;
  return stats;
}

std::map<std::string, ServerHealth> HealthMonitor::get_health_status() const {
  Held cache(state_->health_cache);
  note_poisoned(cache.poisoned(), "health_cache", "get_health_status");
  return *cache;
}

bool HealthMonitor::is_monitoring() const {
  Held running(state_->is_running);
  note_poisoned(running.poisoned(), "is_running", "is_monitoring");
  return *running;
}

Status HealthMonitor::start_monitoring(PassCallback after_each_pass) const {
  {
    Held running(state_->is_running);
    if (running.poisoned()) return fail(fmt::format("is_running lock poisoned: {}", kPoisonedLockText));
    // A repeated start succeeds without a new thread, and its callback is dropped. Test and set
    // share one lock, so of two concurrent callers only one goes on.
    if (*running) return {};
    *running = true;
  }
  debug("\U0001f3e5 Starting health monitoring service...");
  debug(fmt::format("   \u23f0 Check interval: {}s",
                    std::chrono::duration_cast<std::chrono::seconds>(config_.check_interval).count()));
  debug(fmt::format("   \U0001f504 Auto-recovery: {}", config_.auto_recovery ? "enabled" : "disabled"));
  {
    std::lock_guard lock(state_->loop_mu);
    // A loop that a stop has ended but nobody joined yet.
    if (state_->loop.joinable()) {
      if (state_->loop.get_id() == std::this_thread::get_id())
        state_->loop.detach();
      else
        state_->loop.join();
    }
    state_->stop_requested = false;
    state_->loop = std::thread(loop_body, *this, std::move(after_each_pass), state_);
  }
  debug("\u2705 Health monitoring started (a pass over all servers every interval)");
  debug("\U0001f4a1 Use health-check command to perform manual health checks");
  return {};
}

void HealthMonitor::stop_monitoring() const {
  {
    Held running(state_->is_running);
    if (running.poisoned()) {
      debug(fmt::format("\u26a0\ufe0f  is_running lock poisoned in stop_monitoring: {}", kPoisonedLockText));
      return;
    }
    *running = false;
  }
  debug("\U0001f3e5 Stopping health monitoring service...");
  std::thread loop;
  {
    std::lock_guard lock(state_->loop_mu);
    state_->stop_requested = true;
    // Moving the handle out under the lock leaves concurrent stops an empty one, so only one of
    // them joins. The join itself must happen after loop_mu is released, because the loop needs
    // that mutex to see the flag. It also waits for a pass in progress to finish.
    loop = std::move(state_->loop);
  }
  state_->loop_cv.notify_all();
  if (loop.joinable()) {
    if (loop.get_id() == std::this_thread::get_id())
      loop.detach();
    else
      loop.join();
  }
}

bool HealthMonitor::tool_resync_due(std::string_view server_name) const {
  Held resync(state_->last_tool_resync);
  // A poisoned table makes every server due, and record_tool_resync then stores nothing, so the
  // catalogue is compared more often rather than never.
  if (resync.poisoned()) return true;
  auto it = resync->find(server_name);
  if (it == resync->end()) return true;
  return Clock::now() - it->second >= tool_resync_interval();
}

void HealthMonitor::record_tool_resync(std::string_view server_name) const {
  Held resync(state_->last_tool_resync);
  if (resync.poisoned()) return;
  (*resync)[std::string(server_name)] = Clock::now();
}

std::chrono::seconds tool_resync_interval() {
  constexpr std::chrono::seconds kDefault(1800);
  auto text = env::get("ORV_TOOL_RESYNC_SECS");
  if (!text) return kDefault;
  auto secs = util::parse_u64(util::trim(*text));
  // "60" gives 60 s, while "29" or text that does not parse falls back to 1800 s.
  if (!secs || *secs < 30) return kDefault;
  // Beyond what a duration of seconds holds it is as good as never.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000'000);
  // The cap is 9223372036 s, the most whole seconds that fit in 64-bit nanoseconds, so comparing
  // the interval with a nanosecond duration cannot overflow.
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(*secs, kMax)));
}

namespace {

struct GlobalSlot {
  std::mutex mu;
  std::optional<HealthMonitor> monitor;  // guarded by mu
};

// Never destroyed: its loop thread may still run while the process ends.
GlobalSlot& global_slot() {
  static auto* slot = new GlobalSlot;
  return *slot;
}

}  // namespace

std::optional<HealthMonitor> global_monitor() {
  auto& slot = global_slot();
  std::lock_guard lock(slot.mu);
  // The caller gets a copy, which shares its state with the stored monitor and stays usable after
  // the lock is released.
  return slot.monitor;
}

HealthMonitor fill_global_monitor(const std::function<HealthMonitor()>& make) {
  auto& slot = global_slot();
  std::lock_guard lock(slot.mu);
  // make runs with the slot locked, so concurrent callers end up with the same monitor. It must
  // not call global_monitor or fill_global_monitor itself, as the mutex is not recursive. If it
  // throws, the slot stays empty and a later call tries again.
  if (!slot.monitor) slot.monitor.emplace(make());
  return *slot.monitor;
}

}  // namespace orv::health_monitor
