// The memory self-test's readings in memory.db: the table they are kept in
// and the reader that hands back the newest of them, newest first.
//
// Each call opens a connection of its own and closes it on return, so any
// thread may call it; concurrent readers and the writer rely on SQLite's
// locking with a 2-second busy wait.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "selftest/history.h"
#include "util/error.h"

namespace orv::daemon {

// The table and its index, the self-test's (which records the readings),
// created by the reader before every read.
using mem_health::kHealthHistorySchema;

struct HealthHistoryRow {
  std::int64_t id = 0;
  std::string recorded_at;
  double pct = 0;
  std::int64_t questions = 0;
  std::int64_t recovered = 0;
  std::int64_t still_failing = 0;
  std::int64_t grader_version = 0;
};

// The newest readings of the memory.db at `path`, newest first; `limit` is
// brought into 1…90. Fails with the database's own message (open, schema,
// statement or row); a failed read returns no partial list.
Result<std::vector<HealthHistoryRow>> memory_health_history(const std::filesystem::path& path,
                                                            std::uint64_t limit);

// The rows as a JSON array of objects with the seven keys.
nlohmann::json health_history_json(const std::vector<HealthHistoryRow>& rows);

}  // namespace orv::daemon
