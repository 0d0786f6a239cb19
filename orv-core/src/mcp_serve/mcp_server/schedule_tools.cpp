// The schedule tools; see schedule_tools.h.
#include "mcp_server/schedule_tools.h"

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "db/database.h"
#include "db/scheduled_tasks.h"
#include "db/sqlite_names.h"
#include "mcp_server/context.h"
#include "mcp_server/reminder_time.h"
#include "mcp_server/support.h"
#include "mcp_server/workspace_files.h"
#include "scheduler/add_task.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/sql_words.h"
#include "util/text.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;

// The spacing must match the widths in listing_line: 6, 20, 18, 8 and 36 characters, each followed
// by one space. Change both together or the titles no longer stand over their columns.
constexpr std::string_view kHeader =
    "ID     Name                 Schedule           Type     Next (person's time)                 "
    "What";
// Counted in UTF-8 characters, not bytes, so a cut never splits one.
constexpr std::size_t kWhatChars = 80;

// A missing key and a value of another type give the same nothing. Numbers are not converted to
// text.
std::optional<std::string> string_argument(const json& arguments, const char* key) {
  const auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Left-aligned in at least `width` characters; longer texts stay whole.
std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t length = util::utf8_length(text);
  // Also guards the unsigned subtraction, which would wrap to a huge count for a text longer than
  // the column.
  if (length < width) out.append(width - length, ' ');
  return out;
}

// A stored time that format_local_time cannot read is shown as it stands, so one odd value does
// not spoil the listing.
std::string person_time_or_stored(const std::string& stored) {
  return format_local_time(stored).value_or(stored);
}

// What the task does: the "text" of a JSON payload (a reminder's), else the
// payload itself, cut to its first 80 characters.
std::string what_column(const std::string& payload) {
  // A "text" string is returned whole, however long. Payloads that are not JSON objects, or whose
  // "text" is not a string, fall through to the cut below.
  if (auto parsed = util::parse_json(payload); parsed && parsed->is_object()) {
    const auto it = parsed->find("text");
    if (it != parsed->end() && it->is_string()) return it->get<std::string>();
  }
  if (util::utf8_length(payload) <= kWhatChars) return payload;
  return util::first_chars(payload, kWhatChars) + "\u2026";
}

// The last run comes after the payload because it is present in some rows only, and the payload
// has no fixed width. A task without a next run shows a dash in that column.
std::string listing_line(const db::ScheduledTask& row) {
  const std::string next =
      row.next_run_at ? person_time_or_stored(*row.next_run_at) : std::string("\u2014");
  const std::string last =
      row.last_run_at ? " (last: " + person_time_or_stored(*row.last_run_at) + ")" : "";
  return fmt::format("{} {} {} {} {} {}{}", padded(std::to_string(row.id), 6), padded(row.name, 20),
                     padded(row.schedule, 18), padded(row.schedule_type, 8), padded(next, 36),
                     what_column(row.payload), last);
}

// A taken name shows up as an insert that gave back no row. Code and message must both match, so
// that other refusals by the scheduler keep their own wording.
bool is_duplicate_refusal(const Error& error) {
  return error.code() == db::kNoRowsCode && error.message() == db::kNoRowsMessage;
}

// Shared by pause and resume, with `running` as the state wanted. The steps are to find the task,
// answer at once if it is already in that state, and otherwise write the flag.
Result<json> switch_task(const json& arguments, const ServerContext& context, bool running) {
  auto target = resolve_schedule_target(context, arguments);
  // The target is either a task or a ready sentence saying why none was found. The sentence is
  // passed on as the answer.
  if (auto* message = std::get_if<std::string>(&target)) return text_result(std::move(*message));
  const auto& task = std::get<ScheduleTarget>(target);
  if (task.enabled == running)
    return text_result(fmt::format("'{}' (task {}, {}) is already {}.", task.name, task.id,
                                   task.schedule, running ? "running" : "paused"));
  // resolve_schedule_target answered a message when there is no database.
  if (auto set = set_scheduled_task_enabled(*context.db, task.id, running); !set)
    return text_result(fmt::format("Couldn't change '{}': {}", task.name, set.error().chain()));
  return text_result(fmt::format("{} '{}' (task {}, {}).", running ? "Resumed" : "Paused",
                                 task.name, task.id, task.schedule));
}

}  // namespace

// Touches nothing but the flag, so a resumed task keeps the next run it had when it was paused.
Status set_scheduled_task_enabled(db::Database& db, std::int64_t id, bool enabled) {
  return db.with([&](db::Connection& c) -> Status {
    auto n = c.execute("UPDATE scheduled_tasks SET enabled = ?1 WHERE id = ?2",
                       std::int64_t{enabled ? 1 : 0}, id);
    if (!n) return fail(n.error());
    return {};
  });
}

Result<json> tool_schedule_add(const json& arguments, const ServerContext& context) {
  const auto query = string_argument(arguments, "query");
  // A missing parameter is a failure of the call, while the refusals further down are sentences
  // for the person.
  if (!query) return fail("Missing required 'query' parameter");
  const auto schedule = string_argument(arguments, "schedule");
  if (!schedule) return fail("Missing required 'schedule' parameter");
  // Unnamed tasks share one name, so a second unnamed add is refused as a duplicate while the
  // first is still enabled.
  const std::string name = string_argument(arguments, "name").value_or("scheduled");
  // The trimmed, lower-cased copy serves this test alone, so "  In 2h " counts as one-shot while
  // the scheduler still gets the schedule as typed.
  bool one_shot = util::to_lower(util::trim(*schedule)).starts_with("in ");
  // A boolean wins both ways: false makes "in 2h" repeat and true makes "every 1h" run once. Any
  // other type leaves the default in place.
  if (const auto it = arguments.find("one_shot"); it != arguments.end() && it->is_boolean())
    one_shot = it->get<bool>();

  // A query task runs its payload as a sentence through the brain, which
  // would run an SQL statement on the core database: none is scheduled.
  if (util::is_sql_statement(*query))
    return text_result("Couldn't add that task: SQL statements are not run by the scheduler");
  if (!context.db) return text_result("Couldn't add that task: the core database is not open");

  auto id =
      scheduler::add_task(*context.db, name, *schedule, *query, "query", one_shot, std::nullopt);
  if (id)
    return text_result(
        fmt::format("Scheduled task added (id={}). {} \u2192 {}", *id, *query, *schedule));
  // Tested before the general refusal, so the person is told to pick another name and does not
  // read that a query returned no rows.
  if (is_duplicate_refusal(id.error())) {
    // The answer leaves out the underlying error, so it goes to stderr for whoever has DEBUG set.
    if (env::is_set("DEBUG"))
      std::fprintf(stderr, "[mcp] schedule_add rejected duplicate '%s': %s\n", name.c_str(),
                   id.error().chain().c_str());
    return text_result(fmt::format(
        "Task '{}' already exists. Use a different name or remove the existing one first.", name));
  }
  return text_result("Couldn't add that task: " + id.error().chain());
}

Result<json> tool_schedule_list(const json&, const ServerContext& context) {
  // Without a database this tool fails, whereas adding a task answers with a sentence.
  if (!context.db) return fail("schedule list: the core database is not open");
  auto rows = context.db->list_scheduled_tasks();
  // An error in reading the rows fails the whole listing. No partial table is shown.
  if (!rows) return fail("schedule list: " + rows.error().chain());
  if (rows->empty()) return text_result("No scheduled tasks.");
  std::string text(kHeader);
  for (const auto& row : *rows) {
    // The line break goes before each row, so the table does not end in one.
    text += '\n';
    text += listing_line(row);
  }
  return text_result(std::move(text));
}

Result<json> tool_schedule_cancel(const json& arguments, const ServerContext& context) {
  auto target = resolve_schedule_target(context, arguments);
  if (auto* message = std::get_if<std::string>(&target)) return text_result(std::move(*message));
  const auto& task = std::get<ScheduleTarget>(target);
  // No check for a missing database is needed: resolve_schedule_target has then already answered
  // with a message.
  if (auto gone = context.db->delete_scheduled_task(task.id); !gone)
    return text_result(fmt::format("Couldn't cancel '{}': {}", task.name, gone.error().chain()));
  // The name and schedule come from the target found before the delete, so they can still be told
  // once the row is gone.
  return text_result(
      fmt::format("Cancelled '{}' (task {}, was {}).", task.name, task.id, task.schedule));
}

Result<json> tool_schedule_pause(const json& arguments, const ServerContext& context) {
  return switch_task(arguments, context, false);
}

Result<json> tool_schedule_resume(const json& arguments, const ServerContext& context) {
  return switch_task(arguments, context, true);
}

}  // namespace orv::mcp_server
