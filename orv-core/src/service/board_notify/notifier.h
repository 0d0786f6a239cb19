// The notifier pass: every subscription's new task events of the notable
// kinds rendered as short texts and handed to its delivery target, the
// subscription's watermark moved past what went out, failing targets counted
// and, after three failing passes in a row, removed.
//
// Not synchronised: one pass at a time per board file is the caller's duty;
// run_notifier_pass takes the board's "notifier" lock for that.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "board/board_database.h"
#include "board/board_records.h"
#include "util/error.h"

namespace orv::board::notifier {

// The counts of one pass, in the key order of the JSON form.
struct NotifyStats {
  std::uint64_t subs_checked = 0;   // subscriptions read at the start
  std::uint64_t messages_sent = 0;  // deliveries that succeeded
  std::uint64_t send_failures = 0;  // failed deliveries, one per subscription at most
  std::uint64_t pruned_subs = 0;    // subscriptions removed at the end

  friend bool operator==(const NotifyStats&, const NotifyStats&) = default;
};

// {"subs_checked", "messages_sent", "send_failures", "pruned_subs"}.
nlohmann::ordered_json to_json(const NotifyStats& stats);

// The event kinds that are delivered (exact, case-sensitive); every other
// kind is passed over.
inline constexpr std::array<std::string_view, 7> NOTABLE_KINDS = {
    "blocked",   "gave_up",   "crashed",           "budget_exceeded",
    "completed", "timed_out", "approval_requested"};
bool is_notable(std::string_view kind);

// A subscription removed once this many passes in a row failed for it.
inline constexpr std::int64_t kPruneAfterFailures = 3;
// Events fetched per subscription per pass.
inline constexpr std::int64_t kEventsPerPass = 50;

// What the messages and deliveries read of an event and its task.
struct EventFacts {
  std::string task_id;
  std::string title;     // "(unknown)" without a task
  std::string assignee;  // "-" without a task or an assignee
  std::string
      reason;  // payload "reason", else "error", else "summary" (first present; a string or empty)
  std::string transition;  // payload "transition" when a string
};
EventFacts event_facts(const std::optional<Task>& task, const TaskEvent& event);

// The message text of a notable event (an empty text for another kind).
// Never fails.
std::string render_message(const std::optional<Task>& task, const TaskEvent& event);

// One pass over every subscription of the store. The in-app inbox rows go
// to `inbox_db` (board::db_path() when not given). Returns the counts, or
// the first store error met (what earlier subscriptions got stays).
Result<NotifyStats> notify_tick(
    BoardDatabase& store, const std::optional<std::filesystem::path>& inbox_db = std::nullopt);

// notify_tick under the board's "notifier" lock (board/tick_lock.h) for the
// board file `board_db`, which also takes the inbox rows. Waits up to
// `lock_wait` for another pass, then fails naming the lock file.
Result<NotifyStats> run_notifier_pass(
    BoardDatabase& store, const std::filesystem::path& board_db,
    std::chrono::milliseconds lock_wait = std::chrono::seconds(60));

}  // namespace orv::board::notifier
