// The open-loop controls; see controls.h.
#include "commitments/controls.h"

#include <fmt/format.h>

#include <chrono>

#include "commitments/arming.h"
#include "commitments/clock.h"
#include "commitments/due.h"
#include "commitments/patterns.h"
#include "db/database.h"
#include "user_time/time_text.h"
#include "user_time/user_time.h"
#include "util/text.h"

namespace orv::commitments {

namespace {

using std::chrono::floor;
using std::chrono::seconds;

// Quotes the text as written apart from outer blanks, so " Fr " is shown as Fr.
Error unknown_when(std::optional<std::string_view> when) {
  return Error(fmt::format(
      "I don't know when {} is — try `snooze 2h`, `snooze tomorrow` or `snooze friday`",
      util::trim(when.value_or(""))));
}

Error not_open(std::int64_t id) { return Error(fmt::format("loop #{} is not open", id)); }

// Closes one open loop; false when it is missing or already closed.
Result<bool> close_open_loop(db::Database& db, std::int64_t id, std::string_view closed_at,
                             std::string_view closed_by) {
  // The open condition sits in the UPDATE itself, so check and write cannot be separated: of two
  // closers the second changes no row and gets false.
  return db.with([&](db::Connection& c) -> Result<bool> {
    auto n = c.execute(
        "UPDATE open_loops SET closed_at = ?1, closed_by = ?2 WHERE id = ?3 AND closed_at IS NULL",
        closed_at, closed_by, id);
    if (!n) return fail(n.error());
    return *n > 0;
  });
}

// Turns an unchanged row into the not-open error. The empty string on success is a placeholder;
// apply_control writes the sentence.
Result<std::string> close(db::Database& db, std::int64_t id, std::string_view now_text,
                          std::string_view closed_by) {
  auto changed = close_open_loop(db, id, now_text, closed_by);
  if (!changed) return fail(changed.error());
  if (!*changed) return fail(not_open(id));
  return std::string();
}

// The time is resolved before anything is written, so an unreadable one leaves loop and reminder
// as they were. The loop is moved before the old reminder is deleted, so a closed or missing loop
// returns early with its reminder untouched.
Result<std::string> snooze(db::Database& db, std::int64_t id, std::optional<std::string_view> when,
                           user_time::UtcDateTime now, std::string_view now_text,
                           const user_time::UserZone& zone) {
  auto until = resolve_snooze(when, now, zone);
  if (!until) return fail(until.error());
  auto snoozed = db.snooze_open_loop(id, *until, now_text);
  if (!snoozed) return fail(snoozed.error());
  if (!*snoozed) return fail(not_open(id));
  // The old reminder goes whatever happens; a failure here only means the
  // new one may find it still there.
  (void)db.delete_tasks_named(reminder_task_name(id));
  if (auto armed = arm_reminder(db, id, *until); !armed) return fail(armed.error());
  // The stored text is UTC and is turned back into local time for display: 2031-06-20 13:00:00
  // reads "Friday 09:00" in New York. Text that does not parse is shown as it is.
  const auto back = user_time::read_pattern(*until, "%Y-%m-%d %H:%M:%S");
  const std::string shown =
      back ? user_time::format_local(zone.to_local(user_time::as_utc(*back)), "%A %H:%M") : *until;
  return fmt::format("Snoozed #{} until {}.", id, shown);
}

}  // namespace

Result<std::string> resolve_snooze(std::optional<std::string_view> when,
                                   user_time::UtcDateTime now, const user_time::UserZone& zone) {
  using Kind = SnoozeWhen::Kind;
  const SnoozeWhen read = read_snooze_when(when);
  switch (read.kind) {
    case Kind::Default:
      // Durations are added to the UTC instant, so they measure elapsed time: 24 hours across a
      // clock change land on a different local hour.
      return fmt_instant(now + std::chrono::hours(24));
    case Kind::Duration:
      return fmt_instant(now + read.duration);
    case Kind::Unknown:
      return fail(unknown_when(when));
    default:
      break;
  }
  // The remaining kinds are named times, worked out on the local clock and then converted. From
  // Friday 12:15 in New York, "tomorrow" is Saturday 09:00 local, stored as 13:00 UTC in summer.
  const auto now_local = floor<seconds>(zone.to_local(now));
  const auto local = named_snooze_local(read, now_local);
  if (!local) return fail(unknown_when(when));
  const auto utc = zone.to_utc(user_time::LocalDateTime(*local));
  if (!utc) return fail(unknown_when(when));
  return fmt_instant(*utc);
}

// Reads the clock once, so the closing time or the snooze's start and its recorded entry share one
// instant. Action words are compared exactly: "Done" or "snooze " with a trailing blank falls
// through to the unknown-control error.
Result<std::string> apply_control(db::Database& db, std::int64_t id, std::string_view action,
                                  std::optional<std::string_view> when, std::string_view by) {
  const user_time::UtcDateTime now = clock_now();
  const std::string now_text = fmt_instant(now);
  const user_time::UserZone zone = user_time::user_tz();
  if (action == "done" || action == "close") {
    auto done = close(db, id, now_text, by);
    if (!done) return fail(done.error());
    return fmt::format("Closed #{}. ✅", id);
  }
  if (action == "drop") {
    auto done = close(db, id, now_text, "drop");
    if (!done) return fail(done.error());
    return fmt::format("Dropped #{} — I won't mention it again.", id);
  }
  if (action == "snooze") return snooze(db, id, when, now, now_text, zone);
  return fail(fmt::format("unknown control {} — done | snooze <when> | drop", action));
}

}  // namespace orv::commitments
