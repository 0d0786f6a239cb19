// Candidate turns, verdict rows and today's count of `turn_replays`.
#include "replay/turns.h"

#include "db/database.h"
#include "db/rows.h"
#include "replay/text_rules.h"

namespace orv::replay {
namespace {

// Picks replay candidates mainly in SQL and finishes in C++, where a bootstrap blob is cut down to
// its memory section. A stored verdict feeds back into the selection: the NOT EXISTS test on
// `turn_replays` drops a turn once record_replay has written its row. The SELECT's column order
// and the indexes in read_row have to change together.
std::string quoted_sql(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// ?1 is the ablated lane, ?2 the row limit and ?3 the shortest answer, bound in that order by
// eligible_turns. GROUP BY leaves one row per turn when the joins match several inject or answer
// events.
std::string eligible_sql() {
  std::string sql =
      "SELECT r.turn_id, r.payload, b.payload, a.payload, m.lane FROM turn_events r JOIN turn_events a ON "
      "a.turn_id = r.turn_id AND a.kind = 'assistant/message' AND a.payload IS NOT NULL JOIN turn_events m ON "
      "m.turn_id = r.turn_id AND m.kind = 'inject' AND m.lane IN (";
  sql += memory_lane_list();
  sql +=
      ") JOIN turn_event_blobs b ON b.ref = m.payload_ref AND b.payload IS NOT NULL WHERE r.kind = 'request' "
      "AND r.payload IS NOT NULL AND length(a.payload) >= ?3";
  for (std::string_view prefix : kAutomatedPrefixes) {
    std::string pattern = quoted_sql(prefix);
    // The wildcard goes inside the closing quote: 'workbench:' becomes 'workbench:%'.
    pattern.insert(pattern.size() - 1, "%");
    sql += " AND r.conversation_id NOT LIKE " + pattern;
  }
  sql +=
      " AND NOT EXISTS (SELECT 1 FROM turn_replays t WHERE t.turn_id = r.turn_id AND t.ablated_lane = ?1) "
      "GROUP BY r.turn_id ORDER BY r.id DESC LIMIT ?2";
  return sql;
}

struct Row {
  std::string turn_id, request, blob, answer, lane;
};

Result<Row> read_row(const db::Statement& st) {
  Row row;
  for (auto [column, field] : {std::pair{0, &row.turn_id}, std::pair{1, &row.request}, std::pair{2, &row.blob},
                               std::pair{3, &row.answer}, std::pair{4, &row.lane}}) {
    auto text = db::read_text(st, column);
    if (!text) return fail(text.error());
    *field = std::move(*text);
  }
  return row;
}

}  // namespace

std::string memory_lane_list() {
  std::string out;
  for (std::string_view lane : kMemoryLanes) {
    if (!out.empty()) out += ',';
    out += quoted_sql(lane);
  }
  return out;
}

bool is_automated_conversation(std::string_view conversation_id) {
  for (std::string_view prefix : kAutomatedPrefixes)
    if (conversation_id.starts_with(prefix)) return true;
  return false;
}

Result<std::vector<ReplayTurn>> eligible_turns(db::Database& db, std::int64_t n) {
  static const std::string sql = eligible_sql();
  auto rows = db.with([&](db::Connection& c) {
    return db::query_readable_rows(c, sql, read_row, std::string(kAblatedLane), n, kShortestAnswerChars);
  });
  if (!rows) return fail(rows.error());
  std::vector<ReplayTurn> turns;
  for (Row& row : *rows) {
    std::string memory = std::move(row.blob);
    if (row.lane == "bootstrap") {
      auto section = memory_section(memory);
      // This drop comes after the SQL LIMIT, so fewer than `n` turns can come back even when older
      // candidates exist.
      if (!section) continue;
      memory = std::move(*section);
    }
    turns.push_back({std::move(row.turn_id), std::move(row.request), std::move(memory), std::move(row.answer)});
  }
  return turns;
}

Status record_replay(db::Database& db, std::string_view turn_id, std::string_view verdict,
                     std::string_view judge, std::string_view provider, std::string_view at) {
  auto n = db.with([&](db::Connection& c) {
    // A second verdict for the same turn and lane is ignored and still reports success, since only
    // an error is looked at.
    return c.execute_cached(
        "INSERT OR IGNORE INTO turn_replays (turn_id, ablated_lane, changed, judge, provider, rubric, at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        turn_id, kAblatedLane, verdict, judge, provider, kRubric, at);
  });
  if (!n) return fail(n.error());
  return {};
}

std::int64_t replays_today(db::Database& db) {
  auto n = db.with([](db::Connection& c) {
    // Times compare as text, so `at` must have the "YYYY-MM-DD HH:MM:SS" form that datetime()
    // gives. There is no upper bound, so a future time counts too.
    return c.query_int("SELECT count(*) FROM turn_replays WHERE at >= datetime('now', 'start of day')");
  });
  return n.value_or(0);
}

}  // namespace orv::replay
