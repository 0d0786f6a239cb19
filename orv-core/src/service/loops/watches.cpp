// The watches store over `loop_watches`.
#include "loops/watches.h"

#include <fmt/format.h>

#include <algorithm>

#include "db/database.h"
#include "loops/findings.h"

namespace orv::loops::watches {

// Deadline and payload stay out of the id, so arming the same loop, subject and trigger kind again
// lands on the same row.
std::string watch_id(std::string_view loop_name, std::string_view subject,
                     std::string_view trigger_kind) {
  // The finding id's rule with the trigger kind in the bucket's place.
  return findings::finding_id(loop_name, subject, trigger_kind);
}

// The id is stored as given and not derived here, so the caller must fill it with watch_id; any
// other value would miss the conflict clause and add a second row. The update leaves fired_at
// alone, which lets fired_in_last_hour still count a watch that was armed again after firing.
Status arm_watch(db::Database& db, const LoopWatch& watch) {
  auto armed = db.with([&](db::Connection& c) {
    return c.execute_cached(
        "INSERT INTO loop_watches (id, loop_name, subject, trigger_kind, fire_at, event_kind, "
        "payload_json, armed_at, state) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, datetime('now'), "
        "'armed') ON CONFLICT(id) DO UPDATE SET fire_at = excluded.fire_at, event_kind = "
        "excluded.event_kind, payload_json = excluded.payload_json, armed_at = datetime('now'), "
        "state = 'armed'",
        watch.id, watch.loop_name, watch.subject, watch.trigger_kind, watch.fire_at,
        watch.event_kind, watch.payload_json);
  });
  if (!armed) return fail(armed.error());
  return {};
}

Result<std::string> fire_at_after(db::Database& db, std::int64_t seconds) {
  const std::string modifier = fmt::format("+{} seconds", seconds);
  auto at = db.with([&](db::Connection& c) {
    return c.query_optional_text("SELECT datetime('now', ?1)", modifier);
  });
  if (!at) return fail(at.error());
  // SQLite answers NULL, not an error, when it cannot apply a modifier or the result leaves its
  // date range, so the empty value is turned into a failure here.
  if (!*at) return fail(fmt::format("datetime('now', '{}') gave no instant", modifier));
  return **at;
}

Result<std::vector<LoopWatch>> query_watches(db::Database& db, std::string_view sql,
                                             std::span<const std::string> params) {
  return db.with([&](db::Connection& c) -> Result<std::vector<LoopWatch>> {
    auto st = c.cached(sql);
    if (!st) return fail(st.error());
    if (auto b = st->bind_exact(params); !b) return fail(b.error());
    std::vector<LoopWatch> out;
    for (;;) {
      auto more = st->step();
      if (!more) return fail(more.error());
      if (!*more) break;
      LoopWatch w;
      // Position is the only link between column and field: this array covers columns 0 to 3 and
      // the next one 4 to 6, so a change to kWatchColumns has to be made here too.
      std::string* texts[] = {&w.id, &w.loop_name, &w.subject, &w.trigger_kind};
      for (int i = 0; i < 4; ++i) {
        auto text = st->read_text(i);
        if (!text) return fail(text.error());
        *texts[i] = std::move(*text);
      }
      std::optional<std::string>* optional[] = {&w.fire_at, &w.event_kind, &w.payload_json};
      for (int i = 0; i < 3; ++i) {
        auto text = st->read_optional_text(4 + i);
        if (!text) return fail(text.error());
        *optional[i] = std::move(*text);
      }
      out.push_back(std::move(w));
    }
    return out;
  });
}

Result<std::vector<LoopWatch>> due_watches(db::Database& db) {
  // Deadlines are compared as text, which matches time order only while both sides have the form
  // "YYYY-MM-DD HH:MM:SS". A deadline written "2030-01-01T00:00:00" would sort after "2030-01-01
  // 12:00:00" and come due late.
  static const std::string sql = fmt::format(
      "SELECT {} FROM loop_watches WHERE state = 'armed' AND fire_at IS NOT NULL AND fire_at <= "
      "datetime('now') ORDER BY fire_at",
      kWatchColumns);
  return query_watches(db, sql);
}

// Testing and changing the state in one statement means that of two callers firing the same watch,
// one gets true and the other false.
Result<bool> mark_fired(db::Database& db, std::string_view id) {
  auto changed = db.with([&](db::Connection& c) {
    return c.execute_cached(
        "UPDATE loop_watches SET state = 'fired', fired_at = datetime('now') WHERE id = ?1 AND "
        "state = 'armed'",
        id);
  });
  if (!changed) return fail(changed.error());
  return *changed != 0;
}

// The Database's lock is a plain mutex, released on every way out of its
// holder, so a holder that failed never leaves it unusable: the statement
// always gets the connection (an open transaction of that holder is rolled
// back first by Database::with).
Result<bool> cancel(db::Database& db, std::string_view id) {
  Result<std::int64_t> changed = db.with([&](db::Connection& conn) {
    return conn.execute("UPDATE loop_watches SET state = 'cancelled' WHERE id = ?1 AND state = 'armed'",
                        id);
  });
  if (!changed) return fail(changed.error());
  return *changed != 0;
}

// A row holds a single fired_at, so a watch that fires, is armed again and fires once more within
// the hour counts once.
Result<std::int64_t> fired_in_last_hour(db::Database& db, std::string_view loop_name) {
  return db.with([&](db::Connection& c) {
    return c.query_int(
        "SELECT COUNT(*) FROM loop_watches WHERE loop_name = ?1 AND fired_at IS NOT NULL AND "
        "fired_at > datetime('now', '-1 hour')",
        loop_name);
  });
}

// Instants 100, 110, 130, 160, 200 give gaps 10, 20, 30, 40; the count is even, so the result is
// (20 + 30) / 2 = 25. Gaps 1 and 2 average to 1, as the division drops the fraction. Repeated or
// backward instants add no gap, so they cannot pull the median to zero or below.
std::optional<std::int64_t> median_gap(std::span<const std::int64_t> instants) {
  if (instants.size() < 3) return std::nullopt;
  std::vector<std::int64_t> gaps;
  for (std::size_t i = 1; i < instants.size(); ++i)
    if (instants[i] > instants[i - 1]) gaps.push_back(instants[i] - instants[i - 1]);
  // Three or more instants can still leave no gap, for example 300, 200, 100.
  if (gaps.empty()) return std::nullopt;
  std::ranges::sort(gaps);
  const std::size_t mid = gaps.size() / 2;
  if (gaps.size() % 2 == 1) return gaps[mid];
  return (gaps[mid - 1] + gaps[mid]) / 2;
}

}  // namespace orv::loops::watches
