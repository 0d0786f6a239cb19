// The reminder tool; see remind_tool.h.
#include "mcp_server/remind_tool.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>

#include "db/database.h"
#include "db/record_transaction.h"
#include "db/sqlite_names.h"
#include "mcp_server/context.h"
#include "mcp_server/reminder_time.h"
#include "mcp_server/workspace_files.h"
#include "scheduler/add_task.h"
#include "user_time/user_time.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;

// Nothing when the key is absent or its value is not a string. A blank string gives an empty one
// instead, so a caller that needs text has to check for both.
std::optional<std::string> trimmed_argument(const json& arguments, const char* key) {
  const auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return std::string(util::trim(it->get_ref<const std::string&>()));
}

// `base`, else the first of "<base>-2", "<base>-3" … that no row bears:
// reminders set within one millisecond must stay apart, both for the
// scheduler's duplicate rule and for a cancel by name.
Result<std::string> free_name(db::Connection& c, const std::string& base) {
  // The suffix is always added to `base`, so the third reminder of a millisecond is "-3", not
  // "-2-3". The answer holds only as long as no one else can insert, so call it inside the write
  // transaction that uses the name.
  std::string name = base;
  for (int n = 2;; ++n) {
    auto taken = c.query_exists("SELECT 1 FROM scheduled_tasks WHERE name = ?1", name);
    if (!taken) return fail(taken.error());
    if (!*taken) return name;
    name = fmt::format("{}-{}", base, n);
  }
}

}  // namespace

std::optional<std::string> reminder_schedule(std::string_view at, bool ambiguous_12h,
                                             user_time::LocalDateTime now_local) {
  const std::string_view t = util::trim(at);
  // The bare clock reading is tried first, because only it needs the local time: "4:30" marked
  // ambiguous at 15:00 becomes 16:30 of the same day. Anything else goes to normalize_when as it
  // was given.
  if (auto dated = resolve_bare_clock_time(t, ambiguous_12h, now_local))
    return normalize_when(*dated);
  return normalize_when(t);
}

json remind_at(db::Database* db, const json& arguments, user_time::UtcDateTime now) {
  const auto text = trimmed_argument(arguments, "text");
  const auto at = trimmed_argument(arguments, "at");
  if (!text || text->empty() || !at || at->empty())
    return text_result("qc_remind needs both 'text' and 'at'.");
  // A flag that is missing or not a boolean, such as the string "true", counts as false and is not
  // refused.
  bool ambiguous_12h = false;
  if (const auto it = arguments.find("ambiguous_12h"); it != arguments.end() && it->is_boolean())
    ambiguous_12h = it->get<bool>();

  const auto schedule = reminder_schedule(*at, ambiguous_12h, user_time::user_tz().to_local(now));
  if (!schedule)
    return text_result(fmt::format(
        "Couldn't read '{}' as a time. Use 'HH:MM' (e.g. 16:30), 'YYYY-MM-DD HH:MM', or 'in 20m' "
        "/ 'in 2h'.",
        *at));
  // Checked after the arguments, so an unreadable time is reported as such even when no database
  // is open.
  if (db == nullptr)
    return text_result("Couldn't set that reminder: the core database is not open");

  // Rounded down to whole milliseconds: 1.2345 seconds after the epoch gives "remind:1234".
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(now).time_since_epoch().count();
  const std::string base = fmt::format("remind:{}", ms);
  json payload = json::object();
  payload["text"] = *text;
  // By default dump() throws on invalid UTF-8; the replace handler puts U+FFFD in its place, so a
  // badly encoded note is still stored.
  const std::string payload_text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
  // The free name and the insert are one write transaction, so a second
  // reminder of the same millisecond never takes the name meanwhile.
  auto id = db->with([&](db::Connection& c) {
    return db::in_write_transaction<std::int64_t>(
        c, [&](db::Connection& c) -> Result<std::int64_t> {
          auto name = free_name(c, base);
          if (!name) return fail(name.error());
          return scheduler::add_task_on(c, *name, *schedule, payload_text, "notify", true,
                                        std::nullopt);
        });
  });
  if (!id)
    return text_result(util::to_valid_utf8("Couldn't set that reminder: " + id.error().chain()));

  // The reminder is already stored here. If its next run cannot be read or shown, the answer falls
  // back to the schedule text rather than reporting a failure.
  const auto next = db->get_task_next_run_at(*id);
  if (const auto shown = next ? format_local_time(*next) : std::nullopt)
    return text_result(fmt::format(
        "Reminder set for {} (task {}). It will text: \"{}\". Tell the person this exact day and "
        "time.",
        *shown, *id, *text));
  return text_result(
      fmt::format("Reminder set (task {}, {}). It will text: \"{}\"", *id, *schedule, *text));
}

Result<json> tool_remind(const json& arguments, const ServerContext& context) {
  // The clock's own tick differs between platforms, so the instant is cast to nanoseconds.
  const auto now =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return remind_at(context.db.get(), arguments, now);
}

}  // namespace orv::mcp_server
