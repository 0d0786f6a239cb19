// Chasing overdue commitments; see chase.h.
#include "commitments/chase.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commitments/arming.h"
#include "commitments/due.h"
#include "db/database.h"
#include "project/output.h"
#include "user_time/time_text.h"
#include "util/json_instances.h"

namespace orv::commitments {

namespace {

using namespace std::chrono;
using user_time::UtcDateTime;

constexpr unsigned kFirstHour = 9;   // 09:00:00
constexpr unsigned kLastHour = 16;   // to 16:59:59
constexpr std::uint32_t kWeekdayCap = 2;
constexpr std::uint32_t kWeekendCap = 1;
constexpr seconds kHorizon{604'800};  // 7 days
constexpr hours kRechase{24};

struct Candidate {
  UtcDateTime due;
  std::int64_t id;
};

// A "%Y-%m-%d %H:%M:%S" string member of `j`, read as UTC.
std::optional<UtcDateTime> stored_instant(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  auto t = user_time::read_pattern(it->get_ref<const std::string&>(), "%Y-%m-%d %H:%M:%S");
  if (!t) return std::nullopt;
  return user_time::as_utc(*t);
}

local_days local_day(UtcDateTime t, const user_time::UserZone& zone) {
  return floor<days>(zone.to_local(t));
}

void log_chase(const Error& e) {
  project::print_error_text(fmt::format("[commitments] chase: {}\n", e.chain()));
}

}  // namespace

std::uint32_t chase_overdue(db::Database& db, UtcDateTime now, const user_time::UserZone& zone) {
  const auto local_now = zone.to_local(now);
  const local_days today = floor<days>(local_now);
  const auto hour = static_cast<unsigned>(duration_cast<hours>(local_now - today).count());
  if (hour < kFirstHour || hour > kLastHour) return 0;
  const unsigned wd = weekday(today).iso_encoding();  // Monday 1 .. Sunday 7
  const std::uint32_t cap = wd >= 6 ? kWeekendCap : kWeekdayCap;

  auto loops = db.list_open_loops(true, "commitment");
  if (!loops) {
    log_chase(loops.error());
    return 0;
  }

  std::uint32_t chased_today = 0;
  std::vector<Candidate> candidates;
  for (const nlohmann::json& loop : *loops) {
    const auto id_it = loop.find("id");
    if (id_it == loop.end() || !id_it->is_number_integer()) continue;
    const auto id = id_it->get<std::int64_t>();
    const auto ref = loop.find("ref");
    std::optional<UtcDateTime> last_chase;
    if (ref != loop.end()) last_chase = stored_instant(*ref, "last_chase_at");
    if (last_chase && local_day(*last_chase, zone) == today) ++chased_today;

    const auto due = stored_instant(loop, "due_at");
    if (!due) continue;
    if (*due > now || now - *due > kHorizon) continue;
    auto pending = db.has_enabled_task_named(reminder_task_name(id));
    if (pending && *pending) continue;
    if (last_chase && now - *last_chase < kRechase) continue;
    candidates.push_back({*due, id});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.due < b.due; });

  const std::string now_text = fmt_instant(now);
  std::uint32_t chased = 0;
  for (std::size_t n = 0; n < candidates.size(); ++n) {
    if (chased_today + chased >= cap) break;
    const auto fire = now + minutes(2 + 20 * static_cast<std::int64_t>(n));
    auto armed = arm_reminder(db, candidates[n].id, fmt_instant(fire));
    if (!armed) {
      log_chase(armed.error());
      return 0;
    }
    if (*armed == Armed::kNothing) continue;
    (void)db.merge_open_loop_ref(candidates[n].id,
                                 nlohmann::json{{"last_chase_at", now_text}, {"overdue", true}});
    ++chased;
  }
  return chased;
}

}  // namespace orv::commitments
