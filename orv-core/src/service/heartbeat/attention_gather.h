// What the heartbeat's attention report is built from: the capture and
// contradiction feeds of the `orv-recall` memory server (run through this
// program's own `call`), planned memories that went stale in memory.db,
// the automation runs of the last day that found something, and the open
// findings of loops meant for the person. Every source that fails leaves
// its list empty; nothing here reports or logs. Blocking (the feeds are
// child processes); run it on a thread that may block.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "heartbeat/attention_order.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::heartbeat::attention {

struct PlannedMemory {
  std::string text;
  std::int64_t age_days = 0;  // whole days since it was created
  friend bool operator==(const PlannedMemory&, const PlannedMemory&) = default;
};

struct AutomationRunSummary {
  std::string name;  // the automation's
  std::int64_t events_matched = 0;
  std::int64_t hours_ago = 0;  // whole hours since the run started
  friend bool operator==(const AutomationRunSummary&, const AutomationRunSummary&) = default;
};

struct AttentionFinding {
  std::string severity;
  std::string title;
  std::optional<std::string> detail;
  friend bool operator==(const AttentionFinding&, const AttentionFinding&) = default;
};

struct AttentionInputs {
  std::vector<CaptureSource> captures;                // ordered; no limit
  std::vector<ContradictionItem> contradictions;      // the feed's order; it is asked for 10
  std::vector<PlannedMemory> planned;                 // newest first; at most 3
  std::vector<AutomationRunSummary> automation_runs;  // newest first; at most 4
  std::vector<AttentionFinding> findings;             // listing order; at most 4
  friend bool operator==(const AttentionInputs&, const AttentionInputs&) = default;
};

// Asks one tool of the recall server with a JSON arguments value: the
// tool's answer, which has the key "items", or nothing.
using RecallFeed =
    std::function<std::optional<nlohmann::json>(std::string_view tool, const nlohmann::json& args)>;

// Gathers the five lists in turn (captures, contradictions, planned,
// automation runs, findings). `memory` may be null (no planned memories).
// Findings are those of loops that `loops.toml` in `project` declares for
// the user. Never fails.
AttentionInputs gather_attention(db::Database& core, db::Database* memory, const RecallFeed& feed,
                                 std::int64_t stale_days, const std::filesystem::path& project);

// Runs `<exe> call orv-recall <tool> <args as compact JSON>` in `project`
// (the wait bounded as every `call` child is). A child that fails, times
// out or prints no usable answer gives nothing.
std::optional<nlohmann::json> call_recall_feed(const std::filesystem::path& exe,
                                               const std::filesystem::path& project,
                                               std::string_view tool, const nlohmann::json& args);

// `call_recall_feed` bound to the executable and the project folder.
RecallFeed recall_feed(std::filesystem::path exe, std::filesystem::path project);

// The feed's answer in the standard output of `call`: from the first "{"
// to the end as one JSON value (text before it ignored, only white space
// after it), a tool-call result unwrapped to the tool's own JSON. Nothing
// when no value parses or it has no key "items".
std::optional<nlohmann::json> read_recall_output(std::string_view output);

// The capture sources of a feed answer's "items": elements whose "source"
// is a non-empty string and whose "at", when it reads as "%Y-%m-%d
// %H:%M:%S" UTC, is not before `now` minus 7 days. The last string "title"
// of a source wins. Ordered by `order_capture_sources`.
std::vector<CaptureSource> count_captures(const nlohmann::json& answer,
                                          std::chrono::system_clock::time_point now);

// Planned memories of memory.db created at least `from_days` and less than
// `to_days` ago (fractional days), not archived, invalidated or
// superseded; newest first, at most 3. Unreadable rows are skipped.
Result<std::vector<PlannedMemory>> stale_planned_memories(db::Database& memory,
                                                          std::int64_t from_days,
                                                          std::int64_t to_days);

// Successful automation runs of the last 24 hours that matched events,
// newest first, at most 4. Unreadable rows are skipped.
Result<std::vector<AutomationRunSummary>> recent_automation_runs(db::Database& core);

// ORV_MEMORY_STALE_STATUS_DAYS as a signed decimal integer, else 14.
std::int64_t stale_status_days();

}  // namespace orv::heartbeat::attention
