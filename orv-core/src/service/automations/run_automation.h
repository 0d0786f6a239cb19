// One run of one automation: poll the trigger tool through the program's
// own `call`, keep the events not seen before, fire the actions for at most
// the cap of them, and store what was seen for the next run. A run fails
// only when its trigger cannot be used or the trigger call fails; the
// caller (the tick) counts that towards the breaker. Blocking; keeps no
// state between runs (all of it is in `state_json`).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::automations {

// What a run is handed: the row's columns with their defaults applied.
struct RunInput {
  std::int64_t id = 0;
  std::string name;
  std::string trigger_json;
  std::string actions_json;
  std::optional<std::string> notify_json;
  std::string state_json = "{}";
  std::int64_t interval_minutes = 15;
  bool post_to_chat = false;
  std::int64_t max_events = 5;  // at least 1
};

// `program` is the running executable, `root` the project root (the `call`
// children's working folder). The error's message is the run's failure
// text.
Status run_automation(db::Database& db, const std::filesystem::path& program,
                      const std::filesystem::path& root, const RunInput& input);

// Writes one run record (finished now; a trigger result cut to its first
// 4000 characters). Errors are dropped.
void record_run(db::Database& db, std::int64_t automation_id, const std::string& started_at,
                const std::optional<std::string>& trigger_result,
                const std::optional<std::string>& actions_result, std::int64_t events_matched,
                bool success, const std::optional<std::string>& error);

// The bookkeeping of a completed run: the new state stored, the failure
// count reset, the next run set, and the breaker finding resolved "auto".
// Errors are dropped.
void advance_automation(db::Database& db, std::int64_t id, std::int64_t interval_minutes,
                        const nlohmann::json& state);

// The breaker finding's subject and bucket of automation `id`.
std::string breaker_subject(std::int64_t id);
std::string breaker_bucket(std::int64_t id);
inline constexpr std::string_view kBreakerLoop = "automation-breaker";

}  // namespace orv::automations
