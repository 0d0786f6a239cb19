// The `schedule` reports and changes.
#include "cli/schedule/schedule.h"

#include <fmt/format.h>

#include <system_error>

#include "channel/utf8.h"
#include "db/database.h"
#include "db/scheduled_tasks.h"
#include "scheduler/add_task.h"
#include "scheduler/schedule_text.h"
#include "user_time/time_text.h"
#include "user_time/user_time.h"
#include "util/atomic_write.h"
#include "util/private_dir.h"

namespace orv::cli::schedule {

namespace fs = std::filesystem;

namespace {

// Counts the bytes that are not of the form 10xxxxxx, which in valid UTF-8 gives one per
// character. "é" is the bytes C3 A9: C3 is counted and A9 is not, so the result is 1. Padding by
// byte length would leave columns with such text too narrow.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// `text` filled with spaces to `width` characters; a longer text whole.
std::string left(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t n = char_count(text);
  // The test keeps `width - n` from wrapping round to a huge unsigned number when the text is
  // already wider than the column.
  if (n < width) out.append(width - n, ' ');
  return out;
}

// The first `width` characters of `text`, filled to `width`.
std::string cut(std::string_view text, std::size_t width) {
  return left(channel::first_scalars_view(text, width), width);
}

// An arrow shows what a stored value stands for: no zone is reported as UTC, and "@user" gets the
// label of the user's zone as it is when the report is made. Other values are shown as stored.
std::string zone_text(const std::optional<std::string>& stored) {
  if (!stored) return "(none \u2192 UTC)";
  if (*stored == "@user") return "@user \u2192 " + user_time::user_tz().label();
  return *stored;
}

std::string local_text(const ListedTask& task, const std::optional<user_time::UserZone>& zone) {
  // The next run is worked out afresh from the schedule instead of read from the stored
  // `next_run_at`, so the two columns of the audit can differ.
  const auto next = scheduler::next_run_at(
      task.schedule, task.schedule_type,
      task.timezone ? std::optional<std::string_view>(*task.timezone) : std::nullopt);
  if (!next) return "unparseable";
  const auto instant = user_time::read_rfc3339(*next);
  if (!instant) return "unparseable";
  // Without a usable zone the instant is given in UTC and marked as such, so it cannot be taken
  // for local time.
  if (!zone) return user_time::format_local(user_time::as_local(*instant), "%a %Y-%m-%d %H:%M UTC");
  return user_time::format_local(zone->to_local(*instant), "%a %Y-%m-%d %H:%M");
}

}  // namespace

std::string shown_payload(std::string_view payload) {
  if (payload.size() <= 28) return std::string(payload);
  // 25 bytes and three dots make up the 28-byte limit. A cut inside a character moves back to its
  // start: if a 3-byte character fills bytes 24 to 26, byte 25 is a continuation byte, so `end`
  // becomes 24 and that character is dropped whole.
  std::size_t end = 25;
  while (end > 0 && (static_cast<unsigned char>(payload[end]) & 0xC0) == 0x80) --end;
  return std::string(payload.substr(0, end)) + "...";
}

Status list(db::Database& db, const servers::TextSink& sink) {
  auto tasks = db.list_scheduled_tasks();
  if (!tasks) return fail(tasks.error());
  if (tasks->empty()) return sink("No scheduled tasks.\n");
  std::string out = fmt::format("{} {} {} {} {} Next\n", left("ID", 6), left("Name", 20),
                                left("Schedule", 18), left("Type", 8), left("Payload", 30));
  // The columns are padded but not cut here, so a long name or schedule is shown in full and
  // pushes the rest of its row to the right. The audit cuts its columns instead.
  for (const db::ScheduledTask& t : *tasks) {
    std::string next = t.next_run_at.value_or("-");
    if (t.last_run_at) next += fmt::format(" (last: {})", *t.last_run_at);
    out += fmt::format("{} {} {} {} {} {}\n", left(std::to_string(t.id), 6), left(t.name, 20),
                       left(t.schedule, 18), left(t.schedule_type, 8),
                       left(shown_payload(t.payload), 30), next);
  }
  return sink(out);
}

Status add(db::Database& db, std::string_view name, std::string_view schedule,
           std::string_view payload, bool one_shot, const servers::TextSink& sink) {
  auto id = scheduler::add_task(db, name, schedule, payload, "query", one_shot, std::nullopt);
  if (!id) return fail(id.error());
  return sink(fmt::format("Added task {} (id={})\n", name, *id));
}

Status remove(db::Database& db, std::int64_t id, const servers::TextSink& sink) {
  if (auto done = db.delete_scheduled_task(id); !done) return done;
  return sink(fmt::format("Removed task {}\n", id));
}

Status approve_autonomous(const fs::path& root, const servers::TextSink& sink) {
  const fs::path product = root / ".orv";
  if (std::error_code ec = util::create_private_dir(product))
    return fail(fmt::format("create {}: {}", product.string(), ec.message()));
  std::error_code ec;
  // `fs::permissions` follows links, so a linked folder is skipped to leave the mode of its target
  // alone. For a real folder the mode is replaced even when it existed before with wider access.
  if (!fs::is_symlink(product, ec))
    fs::permissions(product, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return fail(fmt::format("chmod {}: {}", product.string(), ec.message()));
  // The marker is written last, so a failure to create or restrict the folder returns before
  // consent is recorded.
  if (auto written = util::write_file_atomically(product / "autonomous_approved", ""); !written)
    return written;
  return sink("Autonomous tasks approved (created .orv/autonomous_approved)\n");
}

Result<std::vector<ListedTask>> query_listed_tasks(db::Database& db) {
  return db.with([](sqlite::Connection& c) -> Result<std::vector<ListedTask>> {
    // The column numbers read below follow the order of this SELECT, so a change to one needs the
    // same change in the other.
    auto st = c.prepare(
        "SELECT id, name, schedule, schedule_type, timezone, next_run_at FROM scheduled_tasks "
        "WHERE enabled = 1 AND schedule_type IN ('cron', 'at') ORDER BY name ASC");
    if (!st) return fail(st.error());
    std::vector<ListedTask> out;
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) return out;
      out.push_back({st->column_int(0), st->column_text(1), st->column_text(2),
                     st->column_text(3), st->column_optional_text(4), st->column_optional_text(5)});
    }
  });
}

Status audit(db::Database& db, const servers::TextSink& sink) {
  auto rows = query_listed_tasks(db);
  if (!rows) return fail(rows.error());
  if (rows->empty()) return sink("No enabled clock-face tasks.\n");
  std::string out = fmt::format("{:>5}  {} {} {} {} \u2192 local\n", "id", left("name", 26),
                                left("schedule", 16), left("zone", 22),
                                left("next fire (UTC)", 24));
  for (const ListedTask& task : *rows) {
    // The zone is resolved for each row and may come back empty. The row is still printed then,
    // with its stored zone text and a UTC time.
    const auto zone = user_time::parse_timezone(
        task.timezone ? std::optional<std::string_view>(*task.timezone) : std::nullopt, task.id);
    out += fmt::format("{:>5}  {} {} {} {} {}\n", task.id, cut(task.name, 26),
                       cut(task.schedule, 16), cut(zone_text(task.timezone), 22),
                       cut(task.next_run_at.value_or("\u2014"), 24), local_text(task, zone));
  }
  return sink(out);
}

}  // namespace orv::cli::schedule
