// The continuity turn record's timing counters.
#include "prompt_hook/continuity_slo.h"

namespace orv::prompt_hook {
namespace {

constexpr std::chrono::seconds kViolationWindow{86400};

}  // namespace

void ContinuitySlo::record_turn_timing(std::uint64_t ms) { record_turn_timing(ms, Clock::now()); }

void ContinuitySlo::record_turn_timing(std::uint64_t ms, Clock::time_point now) {
  last_ms_.store(ms, std::memory_order_relaxed);
  total_.fetch_add(1, std::memory_order_relaxed);
  if (ms <= slo_warm_threshold_ms) return;
  violations_total_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(mu_);
  while (!violations_.empty() && now - violations_.front() > kViolationWindow) {
    violations_.pop_front();
  }
  violations_.push_back(now);
}

std::vector<ContinuitySlo::Clock::time_point> ContinuitySlo::violation_times() {
  std::lock_guard lock(mu_);
  return {violations_.begin(), violations_.end()};
}

}  // namespace orv::prompt_hook
