// The process-wide progress mark.
#include "util/progress.h"

#include <chrono>

namespace orv::util {

// Being local to the function, the mark is initialized on first use, whichever thread comes first.
std::atomic<std::uint64_t>& last_progress_at() {
  static std::atomic<std::uint64_t> value{0};
  return value;
}

void mark_progress() {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // Relaxed order is enough because no other data is published through the mark; a negative count
  // would wrap to a huge unsigned value.
  last_progress_at().store(static_cast<std::uint64_t>(now < 0 ? 0 : now),
                           std::memory_order_relaxed);
}

}  // namespace orv::util
