// The daemon's vector-cache refresh: every 60 seconds (the first a minute
// after start) the process-wide vector cache is brought up to date with
// memory.db, reloading what is older than 780 seconds, on a connection of
// its own so it never waits for the writer's lock. Not a long task: its end
// does not stop the daemon.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "daemon/task_frame.h"

namespace orv::daemon {

inline constexpr std::chrono::seconds kVectorCachePeriod{60};
inline constexpr std::int64_t kVectorCacheFreshnessSecs = 780;

// Opens its own read-only connection to `memory_db`, refreshes the cache for
// the active model with `max_age_secs`, and drops the connection. A file
// that cannot be opened is skipped silently.
void refresh_vector_cache_from_file(const std::filesystem::path& memory_db,
                                    std::int64_t max_age_secs);

using VectorCacheRefresh =
    std::function<void(const std::filesystem::path&, std::int64_t max_age_secs)>;

// Returns only when `clock` ends it. A refresh that throws is dropped.
void vector_cache_task(const std::filesystem::path& memory_db,
                       const TaskClock& clock = real_task_clock(),
                       const VectorCacheRefresh& refresh = refresh_vector_cache_from_file);

}  // namespace orv::daemon
