// One row per completed self-test in `memory_health_history` of memory.db:
// the table and its index (made by whoever writes or reads it first) and
// the writer. The reader is the daemon's (daemon/health_history.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "util/error.h"

namespace orv::mem_health {

inline constexpr std::string_view kHealthHistorySchema =
    "CREATE TABLE IF NOT EXISTS memory_health_history ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "recorded_at TEXT NOT NULL, "
    "pct REAL NOT NULL, "
    "questions INTEGER NOT NULL DEFAULT 0, "
    "recovered INTEGER NOT NULL DEFAULT 0, "
    "still_failing INTEGER NOT NULL DEFAULT 0, "
    "grader_version INTEGER NOT NULL DEFAULT 1);"
    "CREATE INDEX IF NOT EXISTS idx_memory_health_history_at "
    "ON memory_health_history(recorded_at DESC);";

// Appends a reading recorded now (RFC 3339 UTC), grader version 1, on a
// connection of its own (2-second busy wait; failing to set it is an error).
Status record_history(const std::filesystem::path& memory_db, double pct, std::uint64_t questions,
                      std::uint64_t recovered, std::uint64_t still_failing);

}  // namespace orv::mem_health
