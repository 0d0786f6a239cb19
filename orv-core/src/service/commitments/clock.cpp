// The lane's clock; see clock.h.
#include "commitments/clock.h"

#include <atomic>
#include <chrono>
#include <limits>

namespace orv::commitments {

namespace {

// Zero and negative counts are real instants, the epoch and times before it, so the lowest value
// marks the unpinned state.
constexpr long long kUnpinned = std::numeric_limits<long long>::min();

// Nanoseconds since the epoch of the pinned instant, or kUnpinned.
std::atomic<long long> g_pinned{kUnpinned};

}  // namespace

user_time::UtcDateTime clock_now() {
  // Loaded once, so the test and the use see the same value even if another thread unpins in
  // between.
  const long long pinned = g_pinned.load(std::memory_order_acquire);
  if (pinned != kUnpinned) return user_time::UtcDateTime(std::chrono::nanoseconds(pinned));
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Swapping in one step yields exactly the value replaced, which the destructor puts back.
ScopedClock::ScopedClock(user_time::UtcDateTime at)
    : previous_(g_pinned.exchange(at.time_since_epoch().count(), std::memory_order_acq_rel)) {}

ScopedClock::~ScopedClock() { g_pinned.store(previous_, std::memory_order_release); }

void ScopedClock::set(user_time::UtcDateTime at) {
  g_pinned.store(at.time_since_epoch().count(), std::memory_order_release);
}

}  // namespace orv::commitments
