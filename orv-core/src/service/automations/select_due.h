// The automations that the engine should run now. Reads orv-core.db through
// the shared Database handle (thread-safe, one statement under its lock).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::automations {

// One row of `automations`, with the defaults of missing values applied.
struct DueAutomation {
  std::int64_t id = 0;
  std::string name;
  std::string trigger_json;
  std::string actions_json;
  std::optional<std::string> notify_json;
  std::optional<std::string> state_json;
  std::int64_t interval_minutes = 15;
  std::int64_t post_to_chat = 0;
  std::int64_t max_events_per_run = 5;
  friend bool operator==(const DueAutomation&, const DueAutomation&) = default;
};

// Without an id: the enabled automations whose next run is unset or, as a
// date-time, not later than `now`. With an id: that automation, whatever
// its state. Ordered by id, at most 16 rows.
Result<std::vector<DueAutomation>> select_due(db::Database& db,
                                              std::chrono::system_clock::time_point now,
                                              std::optional<std::int64_t> automation_id);

}  // namespace orv::automations
