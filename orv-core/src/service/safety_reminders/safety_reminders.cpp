// The reminders handed ahead to the gateway; see safety_reminders.h.
#include "safety_reminders/safety_reminders.h"

#include <fmt/format.h>

#include <chrono>
#include <string>

#include "net/http_status.h"
#include "db/database.h"
#include "db/rows.h"
#include "db/rows_core.h"
#include "gateway/base_url.h"
#include "net/http_client.h"
#include "project/root.h"
#include "scheduler/gateway_endpoints.h"
#include "scheduler/next_occurrence.h"
#include "scheduler/notify_kind.h"
#include "scheduler/schedule_text.h"
#include "stack_registry/stack_registry.h"
#include "user_time/user_time.h"
#include "util/env.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::safety_reminders {
namespace {

// 172800 s is 48 hours.
constexpr std::chrono::seconds kLookAhead{172800};
// An occurrence up to five minutes in the past is still handed over.
constexpr std::chrono::seconds kGrace{300};
// Limits the occurrences looked at, including those before the grace period: an hourly task due
// now gives 12 items, although the look-ahead would hold more.
constexpr std::size_t kOccurrencesPerTask = 12;
constexpr std::size_t kItemsPerPass = 50;
constexpr std::size_t kTextChars = 500;
constexpr std::uint64_t kRequestTimeoutSecs = 20;

// Rows without a next_run_at are left out because list_notify_tasks reads that column as plain
// text. The column order here is the index order there, so change both together.
constexpr std::string_view kNotifyTasksSql =
    "SELECT id, schedule, schedule_type, payload, one_shot, next_run_at FROM scheduled_tasks "
    "WHERE enabled = 1 AND payload_type = 'notify' AND next_run_at IS NOT NULL ORDER BY id";

// The key is the task id and the whole minutes since 1970, so the same task and minute give the
// same key on every pass: task 7 at 2025-05-01 09:00:30 UTC becomes "7:29101500". The due time
// keeps its seconds.
ReminderItem item_at(const NotifyTask& task, const std::string& text, user_time::UtcDateTime t) {
  const auto minutes = std::chrono::floor<std::chrono::minutes>(t).time_since_epoch().count();
  // The stored instant form without its milliseconds.
  const std::string due = scheduler::instant_text(t).substr(0, 19) + "Z";
  return {fmt::format("{}:{}", task.id, minutes), due, text, task.id};
}

// The occurrences of one task inside [floor, horizon].
void add_occurrences(db::Database& db, const NotifyTask& task, user_time::UtcDateTime floor,
                     user_time::UtcDateTime horizon, std::vector<ReminderItem>& out) {
  const scheduler::NotifyRequest request = scheduler::read_notify_payload(task.payload);
  // Check-ins and notifications without text give no reminders.
  if (request.checkin || request.text.empty()) return;
  const std::string text = util::first_chars(request.text, kTextChars);
  auto first = user_time::parse_db_datetime(task.next_run_at);
  // A stored time that cannot be parsed drops this task alone; the others are still handled.
  if (!first) return;
  user_time::UtcDateTime t = *first;
  for (std::size_t step = 0; step < kOccurrencesPerTask; ++step) {
    // Times only grow from step to step, so the first one past the horizon ends the search. One
    // before the floor is skipped, but the walk goes on.
    if (t > horizon) return;
    if (t >= floor) out.push_back(item_at(task, text, t));
    // Tested after the push, so a one-shot task still hands over its single stored time.
    if (task.one_shot != 0) return;
    auto next = scheduler::next_occurrence_after(db, task.id, task.schedule, task.schedule_type, t);
    // The next time must be strictly later; otherwise the loop would add the same occurrence, with
    // the same key, again.
    if (!next || *next <= t) return;
    t = *next;
  }
}

}  // namespace

// A cloud stack is off whatever the variable says. Elsewhere the default is on, and only the four
// words turn it off, after trimming and lowercasing: " OFF " does, "2" does not.
bool enabled() {
  if (stack_registry::is_cloud_stack()) return false;
  const auto value = env::get("ORV_SAFETY_REMINDERS");
  if (!value) return true;
  const std::string word = util::ascii_lower(util::trim(*value));
  return !(word == "0" || word == "no" || word == "off" || word == "false");
}

Result<std::vector<NotifyTask>> list_notify_tasks(db::Database& db) {
  return db.with([](db::Connection& c) -> Result<std::vector<NotifyTask>> {
    auto st = c.cached(kNotifyTasksSql);
    if (!st) return fail(st.error());
    // Each column is checked as it is read, and the first one of the wrong kind gives an error
    // instead of a half-filled task.
    return db::collect_rows(*st, [](const db::Statement& row) -> Result<NotifyTask> {
      auto id = db::read_integer_column(row, 0);
      if (!id) return fail(id.error());
      auto schedule = db::read_text_column(row, 1);
      if (!schedule) return fail(schedule.error());
      auto type = db::read_text_column(row, 2);
      if (!type) return fail(type.error());
      auto payload = db::read_text_column(row, 3);
      if (!payload) return fail(payload.error());
      auto one_shot = db::read_small_integer_column(row, 4);
      if (!one_shot) return fail(one_shot.error());
      auto next = db::read_text_column(row, 5);
      if (!next) return fail(next.error());
      return NotifyTask{*id, std::move(*schedule), std::move(*type), std::move(*payload),
                        *one_shot, std::move(*next)};
    });
  });
}

std::vector<ReminderItem> upcoming_reminders(db::Database& db, user_time::UtcDateTime now) {
  const user_time::UtcDateTime horizon = now + kLookAhead;
  const user_time::UtcDateTime floor = now - kGrace;
  std::vector<NotifyTask> tasks;
  // A failed listing is treated as no tasks, so callers get an empty list and no error.
  if (auto listed = list_notify_tasks(db)) tasks = std::move(*listed);
  std::vector<ReminderItem> items;
  for (const NotifyTask& task : tasks) add_occurrences(db, task, floor, horizon, items);
  order_upcoming(items);
  // The cut comes after ordering the items of all tasks together; cutting first would favour the
  // tasks with the lowest ids.
  if (items.size() > kItemsPerPass) items.resize(kItemsPerPass);
  return items;
}

// ordered_json writes the fields in the order they are set here, where plain json would sort them
// by name.
std::string reminders_body(const std::vector<ReminderItem>& items) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ReminderItem& item : items) {
    nlohmann::ordered_json one = nlohmann::ordered_json::object();
    one["id"] = item.key;
    one["due_at"] = item.time;
    one["text"] = item.text;
    list.push_back(std::move(one));
  }
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["items"] = std::move(list);
  // With the replace handler, bytes that are not valid UTF-8 become replacement characters; the
  // default handler would throw. The indent of -1 keeps the body on one line.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<std::size_t> push_reminders_ahead(db::Database& db, const std::filesystem::path& root) {
  const auto now =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  // An empty list is not a reason to stop: the request is still sent, with an empty "items" array.
  const std::vector<ReminderItem> items = upcoming_reminders(db, now);
  const auto reply =
      scheduler::post_gateway(gateway::base_url(project::Root{root}),
                              scheduler::gateway_path::reminders_ahead, reminders_body(items),
                              scheduler::scheduler_secret(), kRequestTimeoutSecs);
  const net::HttpResponse& r = reply.response;
  // Tested before ok() so that a client that could not be built is not reported as an unreachable
  // gateway.
  if (r.failure == net::HttpFailure::Setup)
    return fail(Error(r.message).context("HTTP client for the gateway could not be built"));
  if (!r.ok()) return fail(Error(r.message).context("gateway unreachable"));
  // Any answer outside 200 to 299, redirects included, counts as a failure.
  if (r.status() < 200 || r.status() > 299)
    return fail(fmt::format("gateway {} answered {}", scheduler::gateway_path::reminders_ahead,
                            net::status_text(r.status())));
  // The number of items sent after the cut, so at most 50.
  return items.size();
}

}  // namespace orv::safety_reminders
