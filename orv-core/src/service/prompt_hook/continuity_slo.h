// How long recording the continuity turn takes, watched against its 200 ms
// service level: one per daemon, shared by every connection. The counters
// are atomic; the violation times are kept under their own lock, one day of
// them, for the continuity status reports.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace orv::prompt_hook {

class ContinuitySlo {
 public:
  using Clock = std::chrono::steady_clock;

  // A record slower than this many milliseconds is a violation.
  static constexpr std::uint64_t slo_warm_threshold_ms = 200;

  // Stores the duration, counts it and, above the threshold, counts and
  // time-stamps a violation after dropping the stamps older than a day.
  void record_turn_timing(std::uint64_t ms);
  void record_turn_timing(std::uint64_t ms, Clock::time_point now);

  std::uint64_t last_record_turn_ms() const { return last_ms_.load(std::memory_order_relaxed); }
  std::uint64_t record_turn_total() const { return total_.load(std::memory_order_relaxed); }
  std::uint64_t slo_violations_total() const {
    return violations_total_.load(std::memory_order_relaxed);
  }
  // The kept violation times, oldest first (their count is the last day's).
  std::vector<Clock::time_point> violation_times();

 private:
  std::atomic<std::uint64_t> last_ms_{0};
  std::atomic<std::uint64_t> total_{0};
  std::atomic<std::uint64_t> violations_total_{0};
  std::mutex mu_;
  std::deque<Clock::time_point> violations_;  // guarded by mu_
};

}  // namespace orv::prompt_hook
