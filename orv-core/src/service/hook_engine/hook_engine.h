// User-defined lifecycle hooks: the JSON records a hook command is handed and
// answers with, and the engine that runs the enabled hooks of one event.
//
// The records are plain values. A HookEngine is not thread-safe: run_hooks
// changes its cache without a lock, so its owner gives it exclusive use. The
// change counter is process-wide and atomic.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/hooks.h"
#include "db/rows_core.h"
#include "util/error.h"
#include "util/json_instances.h"

namespace orv::db {
class Database;
}  // namespace orv::db

namespace orv::hook_engine {

// What a hook command reads on its standard input.
struct HookContext {
  std::string event_name;
  std::optional<std::string> server_name{}, tool_name{};
  std::optional<nlohmann::json> arguments{}, result{};
  std::optional<std::string> error{}, query{};

  // The reader's declaration (config/json_record.h): the array form holds
  // all seven values.
  static constexpr std::string_view kName = "HookContext";
  void fields(auto& f) {
    f.required("event_name", event_name);
    f.item_required("server_name", server_name);
    f.item_required("tool_name", tool_name);
    f.item_required("arguments", arguments);
    f.item_required("result", result);
    f.item_required("error", error);
    f.item_required("query", query);
  }
};

// A hook's settings, stored as JSON text in hooks.hook_config.
struct HookConfig {
  std::optional<std::uint64_t> timeout;  // seconds; absent means kDefaultTimeoutSeconds
  bool blocking = false;                 // a hook that cannot finish blocks the call

  static constexpr std::string_view kName = "HookConfig";
  void fields(auto& f) {
    f("timeout", timeout);
    f("blocking", blocking);
  }
};

// One hook's answer, and the outcome of a whole event.
struct HookResult {
  bool blocked = false;
  std::optional<std::string> reason, output;
  friend bool operator==(const HookResult&, const HookResult&) = default;

  static constexpr std::string_view kName = "HookResult";
  void fields(auto& f) {
    f("blocked", blocked);
    f("reason", reason);
    f("output", output);
  }
};

inline constexpr std::uint64_t kDefaultTimeoutSeconds = 5;
// Cached hook lists are served for this long after the latest load.
inline constexpr std::chrono::seconds kFreshness{5};
// Each of a hook's output streams keeps at most this many bytes.
inline constexpr std::size_t kOutputCap = 1024 * 1024;

// Advanced by 1 after each successful insert, delete or switch of a hook in
// this process; an engine that sees it move drops its whole cache.
using db::HOOKS_GENERATION;

// The compact JSON object a hook reads: keys in field order, absent fields
// left out (a present null argument or result is written as null).
std::string write_context(const HookContext& context);

// Strict readers of the three records from JSON text: one value (object, or
// array read by position), exact keys, unknown keys skipped, a repeated key
// an error, null as absent for optional fields. An error names the field.
Result<HookContext> read_context(std::string_view text);
Result<HookConfig> read_config(std::string_view text);
Result<HookResult> read_result(std::string_view text);

// The record's config, or the defaults when it is NULL or does not read.
HookConfig parse_hook_config(const db::HookRecord& hook);

// Whether the hook applies to the context: enabled, and its matcher fits.
bool hook_matches(const db::HookRecord& hook, const HookContext& context);

// The engine's view of the time since an instant; tests move it forward.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The per-owner cache of hook rows by event, over the shared core database.
class HookEngine {
 public:
  static std::unique_ptr<HookEngine> new_(std::shared_ptr<db::Database> db);
  // With a clock of the caller's (tests).
  static std::unique_ptr<HookEngine> with_clock(std::shared_ptr<db::Database> db,
                                                MonotonicClock clock);

  // The rows of `event_name` to consider: from the cache while fresh and the
  // generation has not moved, else loaded again. A load error is written to
  // standard error and yields (and caches) an empty list.
  std::vector<db::HookRecord> hooks_for(std::string_view event_name);

 private:
  HookEngine(std::shared_ptr<db::Database> db, MonotonicClock clock);

  std::shared_ptr<db::Database> db_;
  MonotonicClock clock_;
  std::unordered_map<std::string, std::vector<db::HookRecord>> cache_;
  std::uint64_t generation_;
  std::chrono::steady_clock::time_point loaded_at_;
};

// Runs the enabled, matching hooks of the event in priority order, one after
// another, and folds their answers; never fails (problems go to standard
// error). Blocks the calling thread until every selected hook has finished or
// reached its time limit.
HookResult run_hooks(HookEngine& engine, std::string_view event_name, const HookContext& context);

}  // namespace orv::hook_engine
