// What the scheduler's tick hands to a payload kind, and what a kind hands
// back to the after-run bookkeeping: the selected row, the tick's clock, the
// inputs every kind shares, and the outcome written to the work log and the
// run record. The tick (tick.h) selects and guards rows; each kind carries
// one out and closes it through `after_run` (after_run.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orv::db {
class Database;
}

namespace orv::scheduler {

// One due task as the tick selected it; texts as stored.
struct DueTaskRow {
  std::int64_t id = 0;
  std::string name;
  std::string payload_type;
  std::string payload;
};

// The tick's clock: read once at its start and kept for the whole tick.
// `now_text` is `start` as UTC "%Y-%m-%dT%H:%M:%S%.3fZ"; next runs are
// computed from `start` however long the tick has been running.
struct TickClock {
  std::chrono::system_clock::time_point start{};
  std::string now_text;
};

// The status words of a run record.
namespace run_status {
inline constexpr const char* running = "running";
inline constexpr const char* did_the_job = "did_the_job";
inline constexpr const char* could_not = "could_not";
inline constexpr const char* degraded = "degraded";
inline constexpr const char* unknown = "unknown";
inline constexpr const char* deferred = "deferred";
}  // namespace run_status

// What a kind hands to the after-run steps: `message` and `log_meta` go to
// the work-log line, the rest to the run record (when one was opened).
struct KindOutcome {
  std::string message;
  std::optional<std::string> log_meta;  // JSON text
  std::string status = run_status::did_the_job;
  std::optional<std::string> reason;
  std::optional<std::int64_t> output_chars;
  std::optional<std::string> delivered_to;
  std::optional<bool> delivery_ok;
  std::optional<std::string> run_meta;  // JSON text
};

// The inputs of one kind run. `payload` is the effective payload (the
// planner's task text for a planned autonomous row, else the stored one);
// `follow_up_schedule` is the planner's schedule text, when it gave one.
// `time_limit_secs` is ORV_SCHEDULER_TASK_TIMEOUT_SECS as the tick read it.
struct KindContext {
  db::Database* core = nullptr;
  DueTaskRow row;
  std::string payload;
  bool autonomous = false;
  std::optional<std::string> follow_up_schedule;
  std::uint64_t time_limit_secs = 300;
  TickClock clock;
  std::filesystem::path root;
  std::filesystem::path exe;
};

}  // namespace orv::scheduler
