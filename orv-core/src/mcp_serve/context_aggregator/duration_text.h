// Durations as people read them in the run reports: the largest of s, ms, µs
// and ns in which the value is at least 1, with the exact fraction (up to
// nine digits, no trailing zeros, no point when it is whole) and the unit
// right after it: 1.5s, 250ms, 12.003µs, 0ns. Pure and thread-safe.
#pragma once

#include <chrono>
#include <string>

namespace orv::context_aggregator {

std::string duration_text(std::chrono::nanoseconds duration);

}  // namespace orv::context_aggregator
