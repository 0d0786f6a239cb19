// The daily check-in's schedule and its create-or-move.
#include "cli/worker/checkin.h"

#include <fmt/format.h>

#include <string_view>

#include "scheduler/add_task.h"
#include "db/database.h"
#include "db/record_transaction.h"
#include "db/scheduled_tasks.h"
#include "util/text.h"

namespace orv::worker {

namespace {

// The lookup, the delete and the insert all go by this name. Changing it would leave existing rows
// behind and create a second check-in beside them.
constexpr std::string_view kName = "daily-checkin";
constexpr std::string_view kPayload = R"({"checkin":true})";
constexpr std::string_view kPayloadType = "notify";

// The remainder of 0 to 30 is split at 15 so that the minute stays valid across the hour: 14 gives
// "59 11", 15 gives "0 12" and 30 gives "15 12". An id of nothing but whitespace counts as no
// member.
std::string member_schedule(const std::optional<std::string>& member, std::string_view days) {
  const std::string_view id = member ? util::trim(*member) : std::string_view();
  if (id.empty()) return fmt::format("0 12 * * {}", days);
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char ch : id) {
    // Plain char may be signed. Without the cast a byte such as 0xC3 would be sign-extended and
    // flip the upper bits of the hash, so a non-ASCII id could get another minute on another
    // platform.
    h ^= static_cast<unsigned char>(ch);
    h *= 0x100000001b3ULL;
  }
  h %= 31;
  return h < 15 ? fmt::format("{} 11 * * {}", h + 45, days)
                : fmt::format("{} 12 * * {}", h - 15, days);
}

// Which of the old schedules `cur` is, as the action of its move; nothing
// when the row stays as it is.
std::optional<std::string> move_action(std::string_view cur, const std::string& wanted, bool cloud,
                                       const std::optional<std::string>& member) {
  // Must come first: in the cloud without a member id the wanted schedule is "0 12 * * *" itself,
  // and the plain-noon test below would otherwise move the row on every run.
  if (cur == wanted) return std::nullopt;
  if (cur == "0 12 * * 1-5") return "moved from weekdays to every day";
  if (cur == "45 10 * * 1-5") return "moved from 10:45 on weekdays to noon every day";
  if (cur == member_weekday_checkin_schedule(member)) return "moved from weekdays to every day";
  if (cur == "0 12 * * *" && cloud) return "moved off plain noon to this member's minute";
  return std::nullopt;
}

Error create_failed(const Error& cause, std::string_view action) {
  return cause.context(fmt::format("failed to create the task ({})", action));
}

// Every row of the name out and the new one in, committed together.
Result<std::int64_t> move(db::Database& db, const std::string& wanted, std::string_view action) {
  // Delete and insert share one transaction on one connection. The flag records how far it got, so
  // a failure before the delete finished is reported as such and a later one as a failed create.
  return db.with([&](db::Connection& c) -> Result<std::int64_t> {
    bool removed = false;  // which failure text applies
    auto id =
        db::in_write_transaction<std::int64_t>(c, [&](db::Connection& c) -> Result<std::int64_t> {
          if (auto s = db::delete_tasks_named(c, kName); !s) return fail(s.error());
          removed = true;
          return scheduler::add_task_on(c, kName, wanted, kPayload, kPayloadType, false,
                                        std::nullopt);
        });
    if (id) return id;
    if (!removed)
      return fail(
          id.error().context(fmt::format("could not remove the old schedule ({})", action)));
    return fail(create_failed(id.error(), action));
  });
}

}  // namespace

std::string member_checkin_schedule(const std::optional<std::string>& member) {
  return member_schedule(member, "*");
}

std::string member_weekday_checkin_schedule(const std::optional<std::string>& member) {
  return member_schedule(member, "1-5");
}

Result<std::optional<CheckinOutcome>> seed_daily_checkin(db::Database& db, bool cloud,
                                                         const std::optional<std::string>& member) {
  // Outside the cloud the member does not affect the wanted time, though move_action still uses it
  // to recognise a weekday schedule made for that member.
  const std::string wanted = cloud ? member_checkin_schedule(member) : "0 12 * * *";
  auto row = db.get_task_schedule_by_name(kName);
  if (!row) return fail(row.error().context("lookup failed"));
  if (!*row) {
    auto id = scheduler::add_task(db, kName, wanted, kPayload, kPayloadType, false, std::nullopt);
    if (!id) return fail(create_failed(id.error(), "created"));
    return CheckinOutcome{wanted, "created", *id};
  }
  // A disabled row is left alone even when its schedule is an old one; moving it would put in a
  // new task and undo the switch-off.
  if (!(*row)->enabled) return std::nullopt;
  // Trimmed before comparing, so stray spaces around a stored schedule do not make an old default
  // look like one the person chose.
  const auto action = move_action(util::trim((*row)->schedule), wanted, cloud, member);
  if (!action) return std::nullopt;
  auto id = move(db, wanted, *action);
  if (!id) return fail(id.error());
  return CheckinOutcome{wanted, *action, *id};
}

}  // namespace orv::worker
