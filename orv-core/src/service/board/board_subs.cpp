// Notification subscriptions of the board store: one row of
// board_notify_subs per task and delivery target, with its watermark and its
// count of failed deliveries.
// The operations are declared in board_database.h.

#include <nlohmann/json.hpp>

#include "board/board_database.h"
#include "board/report_types.h"
#include "sqlite/sqlite.h"

namespace orv::board {

namespace {

// The order of the columns is fixed by NotifySub::from_row, which reads them by position. The text
// ends in a newline so that a WHERE or ORDER BY can follow directly.
constexpr std::string_view kSubColumns =
    "SELECT id, task_id, delivery_target, last_event_id, consecutive_failures, created_at\n"
    "FROM board_notify_subs\n";

// Reads the first column of any one-number row; bump_sub_failures also uses it, for a count and
// not an id.
Result<std::int64_t> read_id(const sqlite::Statement& st) { return column_int(st, 0); }

}  // namespace

// Indexes 0 to 5 follow kSubColumns, so the two must change together. The first column that cannot
// be read ends the call, and no partly filled subscription is returned.
Result<NotifySub> NotifySub::from_row(const sqlite::Statement& st) {
  auto id = column_int(st, 0);
  if (!id) return fail(id.error());
  auto task_id = column_text(st, 1);
  if (!task_id) return fail(task_id.error());
  auto target = column_text(st, 2);
  if (!target) return fail(target.error());
  auto watermark = column_int(st, 3);
  if (!watermark) return fail(watermark.error());
  auto failures = column_int(st, 4);
  if (!failures) return fail(failures.error());
  auto created = column_instant(st, 5);
  if (!created) return fail(created.error());
  return NotifySub{*id, std::move(*task_id), std::move(*target), *watermark, *failures, *created};
}

// The ordered type keeps the keys in the order they are set here, so moving a line changes the
// output text.
nlohmann::ordered_json to_json(const NotifySub& sub) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = sub.id;
  out["task_id"] = sub.task_id;
  out["delivery_target"] = sub.delivery_target;
  out["last_event_id"] = sub.last_event_id;
  out["consecutive_failures"] = sub.consecutive_failures;
  out["created_at"] = instant_json_text(sub.created_at);
  return out;
}

// Subscribing the same pair again returns the existing id and leaves its watermark and failure
// count alone. The transaction ties the insert to the read-back: if the read fails, the insert is
// undone.
Result<std::int64_t> BoardDatabase::add_notify_sub(std::string_view task_id,
                                                   std::string_view delivery_target) {
  return write_transaction<std::int64_t>([&](db::Connection& c) -> Result<std::int64_t> {
    auto inserted = run_change(
        c, "INSERT OR IGNORE INTO board_notify_subs (task_id, delivery_target) VALUES (?, ?)", task_id,
        delivery_target);
    if (!inserted) return fail(inserted.error());
    // The id is looked up by the pair because an ignored insert creates no row whose id could be
    // taken.
    return one_row(c, "SELECT id FROM board_notify_subs WHERE task_id = ? AND delivery_target = ?",
                   read_id, task_id, delivery_target);
  });
}

// Without a task id all subscriptions are listed. One unreadable row fails the whole list.
Result<std::vector<NotifySub>> BoardDatabase::notify_subs(std::optional<std::string_view> task_id) {
  return with([&](db::Connection& c) -> Result<std::vector<NotifySub>> {
    if (task_id) {
      return collect_rows(c, std::string(kSubColumns) + "WHERE task_id = ?\nORDER BY id", NotifySub::from_row,
                          *task_id);
    }
    return collect_rows(c, std::string(kSubColumns) + "ORDER BY id", NotifySub::from_row);
  });
}

// Returns the number of rows removed, so 0 tells the caller that the pair did not exist. The
// target must match exactly, including case.
Result<std::int64_t> BoardDatabase::unsubscribe(std::string_view task_id,
                                                std::string_view delivery_target) {
  return with([&](db::Connection& c) {
    return run_change(c, "DELETE FROM board_notify_subs WHERE task_id = ? AND delivery_target = ?",
                      task_id, delivery_target);
  });
}

// The threshold itself is included: with 3, counts of 3 and 4 go and 2 stays.
Result<std::int64_t> BoardDatabase::prune_failing_subs(std::int64_t threshold) {
  return with([&](db::Connection& c) {
    return run_change(c, "DELETE FROM board_notify_subs WHERE consecutive_failures >= ?", threshold);
  });
}

Result<std::int64_t> BoardDatabase::bump_sub_failures(std::int64_t sub_id) {
  // One statement: another process's count cannot land between the update
  // and the read-back.
  return with([&](db::Connection& c) {
    // An unknown id yields no row, which one_row reports as an error.
    return one_row(c,
                   "UPDATE board_notify_subs SET consecutive_failures = consecutive_failures + 1\n"
                   "WHERE id = ?\n"
                   "RETURNING consecutive_failures",
                   read_id, sub_id);
  });
}

// Sets the watermark and clears the failure count in one statement. The value is not compared with
// the stored one, so a lower one moves the watermark back. An unknown id is a success.
Status BoardDatabase::advance_sub(std::int64_t sub_id, std::int64_t last_event_id) {
  return with([&](db::Connection& c) -> Status {
    auto changed = run_change(
        c, "UPDATE board_notify_subs SET last_event_id = ?, consecutive_failures = 0 WHERE id = ?",
        last_event_id, sub_id);
    if (!changed) return fail(changed.error());
    return {};
  });
}

// Unlike advance_sub, this leaves the failure count as it is, so a subscription keeps moving
// towards the prune threshold.
Status BoardDatabase::move_sub_watermark(std::int64_t sub_id, std::int64_t last_event_id) {
  return with([&](db::Connection& c) -> Status {
    auto changed = run_change(c, "UPDATE board_notify_subs SET last_event_id = ? WHERE id = ?", last_event_id, sub_id);
    if (!changed) return fail(changed.error());
    return {};
  });
}

}  // namespace orv::board
