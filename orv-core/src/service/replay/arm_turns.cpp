// Turn selection of the replay arms.
#include "replay/arm_turns.h"

#include "db/database.h"
#include "db/rows.h"
#include "replay/text_rules.h"
#include "replay/turns.h"

namespace orv::replay::arms {
namespace {

// Candidate rows fetched per turn asked for: bootstrap rows without a
// memory section drop out after the query.
constexpr std::int64_t kRowsPerTurn = 4;

// The inner joins keep a turn only if it has a request, an assistant message of at least ?2
// characters and a memory inject whose blob has a payload. The user message is a LEFT JOIN, so a
// turn without one stays and its question reads as ''. GROUP BY leaves one row per turn, and ?1
// caps the rows. read_row takes the columns by position, so the SELECT order must match it.
std::string eligible_sql() {
  return "SELECT r.turn_id, r.payload, b.payload, COALESCE(u.payload, ''), m.lane FROM turn_events r JOIN "
         "turn_events a ON a.turn_id = r.turn_id AND a.kind = 'assistant/message' AND a.payload IS NOT NULL JOIN "
         "turn_events m ON m.turn_id = r.turn_id AND m.kind = 'inject' AND m.lane IN (" +
         memory_lane_list() +
         ") JOIN turn_event_blobs b ON b.ref = m.payload_ref AND b.payload IS NOT NULL LEFT JOIN turn_events u ON "
         "u.turn_id = r.turn_id AND u.kind = 'user/message' WHERE r.kind = 'request' AND r.payload IS NOT NULL "
         "AND length(a.payload) >= ?2 GROUP BY r.turn_id ORDER BY r.id DESC LIMIT ?1";
}

// The lane travels beside the turn because eligible_turns needs it to decide whether the block
// must be cut down; callers get the turn alone.
struct Row {
  ArmTurn turn;
  std::string lane;
};

// Pairs column numbers 0 to 4 of eligible_sql with the fields they fill. One unreadable column
// fails the row, so no half-filled turn comes out.
Result<Row> read_row(const db::Statement& st) {
  Row row;
  for (auto [column, field] : {std::pair{0, &row.turn.turn_id}, std::pair{1, &row.turn.request},
                               std::pair{2, &row.turn.block}, std::pair{3, &row.turn.question},
                               std::pair{4, &row.lane}}) {
    auto text = db::read_text(st, column);
    if (!text) return fail(text.error());
    *field = std::move(*text);
  }
  return row;
}

// Either column failing fails the pair; conversation_ids then leaves that turn out and steps on.
Result<std::pair<std::string, std::string>> read_pair(const db::Statement& st) {
  auto turn = db::read_text(st, 0);
  if (!turn) return fail(turn.error());
  auto conversation = db::read_text(st, 1);  // NULL: no entry
  if (!conversation) return fail(conversation.error());
  return std::pair{std::move(*turn), std::move(*conversation)};
}

}  // namespace

Result<std::vector<ArmTurn>> eligible_turns(db::Database& db, std::int64_t limit) {
  // The text depends on no argument, so it is built once, on the first call.
  static const std::string sql = eligible_sql();
  auto rows = db.with([&](db::Connection& c) {
    // A limit of 10 asks for up to 40 rows. The product must fit in 64 bits, which run_command
    // ensures by capping the limit.
    return db::query_readable_rows(c, sql, read_row, kRowsPerTurn * limit, kShortestAnswerChars);
  });
  if (!rows) return fail(rows.error());
  std::vector<ArmTurn> turns;
  for (Row& row : *rows) {
    if (static_cast<std::int64_t>(turns.size()) >= limit) break;
    if (row.lane == "bootstrap") {
      // A bootstrap block holds more than memory. Narrowing it to the section makes a later swap
      // replace that section and leave the rest of the bootstrap text in place. A row without one
      // is dropped, so fewer than `limit` turns may come back.
      auto section = memory_section(row.turn.block);
      if (!section) continue;
      row.turn.block = std::move(*section);
    }
    turns.push_back(std::move(row.turn));
  }
  return turns;
}

std::map<std::string, std::string> conversation_ids(db::Database& db, const std::vector<std::string>& turn_ids) {
  std::map<std::string, std::string> out;
  if (turn_ids.empty()) return out;
  std::string sql = "SELECT turn_id, conversation_id FROM turn_events WHERE turn_id IN (";
  // One placeholder per id: three ids give "IN (?,?,?)". The ids are bound, not spliced into the
  // SQL.
  for (std::size_t i = 0; i < turn_ids.size(); ++i) sql += i ? ",?" : "?";
  sql += ") GROUP BY turn_id";
  db.with([&](db::Connection& c) {
    auto st = c.prepare(sql);
    if (!st) return;
    // SQLite numbers its parameters from 1, hence i + 1.
    for (std::size_t i = 0; i < turn_ids.size(); ++i)
      if (!st->bind(static_cast<int>(i + 1), turn_ids[i])) return;
    for (;;) {
      auto more = st->step();
      // A failed step and the end of the rows both stop here; the pairs gathered so far stay in
      // `out`.
      if (!more || !*more) return;
      if (auto pair = read_pair(*st)) out.insert(std::move(*pair));
    }
  });
  return out;
}

std::vector<ArmTurn> drop_automated_turns(db::Database& db, std::vector<ArmTurn> turns) {
  if (turns.empty()) return turns;
  std::vector<std::string> ids;
  ids.reserve(turns.size());
  // The ids are copied, since the loop below moves the turns away.
  for (const ArmTurn& t : turns) ids.push_back(t.turn_id);
  const auto conversations = conversation_ids(db, ids);
  std::vector<ArmTurn> kept;
  for (ArmTurn& t : turns) {
    const auto it = conversations.find(t.turn_id);
    if (it != conversations.end() && is_automated_conversation(it->second)) continue;
    kept.push_back(std::move(t));
  }
  return kept;
}

}  // namespace orv::replay::arms
