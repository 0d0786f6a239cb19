// LAST_PROGRESS_AT: Unix seconds of the latest progress that long-running
// work of any module has marked; 0 until the first mark. The process
// watchdog reads it to tell a slow command from a stuck one. Lock-free;
// any thread may mark.
#pragma once

#include <atomic>
#include <cstdint>

namespace orv::util {

std::atomic<std::uint64_t>& last_progress_at();

// Stores the current Unix time (0 before 1970) as the latest progress.
void mark_progress();

}  // namespace orv::util
