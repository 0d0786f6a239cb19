// The reminders of the next 48 hours, handed to the gateway so that they
// reach the person even while this machine sleeps: the notify tasks read
// from the core database, their occurrences from five minutes ago up to
// 48 hours ahead, and one POST of the whole list to /chat/reminders-ahead
// (an empty list included). Nothing is kept between passes. Also the switch
// that says whether the worker runs the passes.
// Reads the environment afresh on each call; safe on any thread (the
// database serialises its statements).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "heartbeat/attention_order.h"
#include "user_time/zone.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::safety_reminders {

// Never in the cloud stack; otherwise on unless ORV_SAFETY_REMINDERS,
// trimmed and in lower case, is "0", "no", "off" or "false".
bool enabled();

// An enabled task of payload type "notify" with a next run, as stored.
struct NotifyTask {
  std::int64_t id = 0;
  std::string schedule;
  std::string schedule_type;
  std::string payload;
  std::int32_t one_shot = 0;
  std::string next_run_at;
  friend bool operator==(const NotifyTask&, const NotifyTask&) = default;
};

// Those tasks in id order; a row that does not read as the types above
// fails the whole list with the database's error.
Result<std::vector<NotifyTask>> list_notify_tasks(db::Database& db);

// One occurrence handed over: `key` is "{task id}:{minutes since the
// epoch}", `time` the instant as "%Y-%m-%dT%H:%M:%SZ", `number` the task id.
using ReminderItem = UpcomingReminder;

// The occurrences of the notify tasks between `now` - 5 min and `now` + 48 h
// (both ends in), at most 12 per task (a one-shot task gives at most one),
// by time then key, the first 50. Check-ins, blank texts and unreadable
// next runs are left out; a failed task query gives none. Never fails.
std::vector<ReminderItem> upcoming_reminders(db::Database& db, user_time::UtcDateTime now);

// The request body: {"items":[{"id":…,"due_at":…,"text":…},…]}.
std::string reminders_body(const std::vector<ReminderItem>& items);

// Blocking, at most 20 s: one pass, posted to the gateway of `root` with
// the scheduler's secret header when one is set. The number of items sent;
// a transport failure or a status outside 200-299 ("gateway
// /chat/reminders-ahead answered 503 Service Unavailable") is the error.
Result<std::size_t> push_reminders_ahead(db::Database& db, const std::filesystem::path& root);

}  // namespace orv::safety_reminders
