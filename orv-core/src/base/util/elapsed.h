// Whole milliseconds gone since a reading of the steady clock, for the
// timings that reports and debug lines show.
#pragma once

#include <chrono>
#include <cstdint>

namespace orv::util {

// 0 when the clock reads no later than `from`.
inline std::uint64_t ms_since(std::chrono::steady_clock::time_point from) {
  const auto d = std::chrono::steady_clock::now() - from;
  if (d.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace orv::util
