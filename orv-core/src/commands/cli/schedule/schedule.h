// The `schedule` commands over the scheduled tasks: the task table, adding
// and removing a task, the consent marker for autonomous tasks, and the
// audit of clock-face tasks (kinds cron and at) with the zone each follows
// and the local time it next fires. Each writes its report through a sink,
// so the worker can answer with the same text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/servers/listing.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::cli::schedule {

// "No scheduled tasks." or the table of every task, enabled or not, by id.
Status list(db::Database& db, const servers::TextSink& sink);

// Adds a "query" task following "@user" when it names a time of day:
// "Added task {name} (id={id})". The scheduler's errors come back unchanged.
Status add(db::Database& db, std::string_view name, std::string_view schedule,
           std::string_view payload, bool one_shot, const servers::TextSink& sink);

// "Removed task {id}", also when no task had that id.
Status remove(db::Database& db, std::int64_t id, const servers::TextSink& sink);

// Writes the empty `<root>/.orv/autonomous_approved` (the folder made 0700).
Status approve_autonomous(const std::filesystem::path& root, const servers::TextSink& sink);

// One row of the audit.
struct ListedTask {
  std::int64_t id = 0;
  std::string name;
  std::string schedule;
  std::string schedule_type;
  std::optional<std::string> timezone;
  std::optional<std::string> next_run_at;
};
// Enabled cron and at tasks, by name.
Result<std::vector<ListedTask>> query_listed_tasks(db::Database& db);

// "No enabled clock-face tasks." or one line per listed task.
Status audit(db::Database& db, const servers::TextSink& sink);

// The payload as the table shows it: whole up to 28 bytes, else its longest
// prefix of at most 25 bytes that ends on a character boundary and "...".
std::string shown_payload(std::string_view payload);

}  // namespace orv::cli::schedule
