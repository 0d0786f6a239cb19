// Reads and in-place updates of open loops, and the commitments lane state.
#include "db/open_loops.h"

#include <nlohmann/json.hpp>
#include <string>

#include "db/database.h"
#include "db/record_transaction.h"
#include "db/rows.h"
#include "db/rows_core.h"

namespace orv::db {

namespace {

// Queries open_loops and the one-row commitment_lane_state table, with each operation running
// inside a Database::with call. The in-place updates read one JSON column of an open row through
// open_loop_column, change it in memory and write it back in the same write transaction. Both lane
// readers run this insert before their SELECT, so row 1 exists by the time they look for it.
constexpr std::string_view kEnsureLaneRowSql =
    "INSERT OR IGNORE INTO commitment_lane_state (id) VALUES (1)";

// The stored text of one column of an open loop; nothing when the loop is
// missing or closed, or the read fails.
std::optional<std::optional<std::string>> open_loop_column(Connection& c, std::string_view sql,
                                                           std::int64_t id) {
  auto st = c.prepare(sql);
  if (!st || !st->bind(1, id)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  // Two layers of absence: the outer one means no usable row, the inner one a row whose column is
  // NULL. Callers return false on the first and start from an empty value on the second.
  return st->column_optional_text(0);
}

// Indent -1 keeps the text on one line. The replace handler substitutes invalid UTF-8, where the
// default handler would make dump throw.
std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Result<std::vector<OpenLoop>> Database::list_open_loops(bool open_only,
                                                        std::optional<std::string_view> kind) {
  // The filters appended below begin with AND, so the base text must already contain a WHERE
  // clause.
  std::string sql(kOpenLoopsBaseSql);
  if (open_only) sql += " AND closed_at IS NULL";
  if (kind) sql += " AND kind = ?1";
  // due_at IS NULL is 0 for dated loops and 1 for undated ones, which puts the undated last;
  // SQLite would otherwise sort NULL first. The id settles equal dates.
  sql += " ORDER BY (due_at IS NULL), due_at, id";
  return with([&](Connection& c) -> Result<std::vector<OpenLoop>> {
    auto st = c.prepare(sql);
    if (!st) return fail(st.error());
    // ?1 is in the SQL only when a kind was given, so binding it without one would fail.
    if (kind)
      if (auto b = st->bind(1, *kind); !b) return fail(b.error());
    return collect_rows(*st, decode_open_loop);
  });
}

// Searches the full list, closed loops included, so its errors are those of the list. An unknown
// id gives an empty optional, not an error.
Result<std::optional<OpenLoop>> Database::get_open_loop(std::int64_t id) {
  auto loops = list_open_loops(false, std::nullopt);
  if (!loops) return fail(loops.error());
  for (auto& loop : *loops) {
    const auto& key = loop["id"];
    if (key.is_number_integer() && key.get<std::int64_t>() == id)
      return std::optional<OpenLoop>(std::move(loop));
  }
  return std::optional<OpenLoop>();
}

Result<bool> Database::snooze_open_loop(std::int64_t id, std::string_view until,
                                        std::string_view at) {
  return with([&](Connection& c) {
    return in_write_transaction<bool>(c, [&](Connection& c) -> Result<bool> {
      auto stored = open_loop_column(
          c, "SELECT snoozes FROM open_loops WHERE id = ?1 AND closed_at IS NULL", id);
      if (!stored) return false;
      nlohmann::json snoozes = nlohmann::json::array();
      if (*stored) {
        // With exceptions off, bad text parses to a discarded value, which is not an array. The
        // text 'bad' and valid JSON such as {} therefore both leave the empty list in place.
        auto parsed = nlohmann::json::parse(**stored, nullptr, false);
        if (parsed.is_array()) snoozes = std::move(parsed);
      }
      // Each inner pair starts with a string, so nlohmann::json builds one object with two members
      // here, not a nested array.
      snoozes.push_back({{"at", std::string(at)}, {"until", std::string(until)}});
      auto n = c.execute(
          "UPDATE open_loops SET due_at = ?1, snoozes = ?2 WHERE id = ?3 AND closed_at IS NULL",
          until, compact(snoozes), id);
      if (!n) return fail(n.error());
      return *n > 0;
    });
  });
}

Result<bool> Database::merge_open_loop_ref(std::int64_t id, const nlohmann::json& patch) {
  return with([&](Connection& c) {
    return in_write_transaction<bool>(c, [&](Connection& c) -> Result<bool> {
      auto stored =
          open_loop_column(c, "SELECT ref FROM open_loops WHERE id = ?1 AND closed_at IS NULL", id);
      if (!stored) return false;
      nlohmann::json ref = nlohmann::json::object();
      if (*stored) {
        auto parsed = nlohmann::json::parse(**stored, nullptr, false);
        // Keeps valid JSON of every type, unlike the snooze list: a stored [1,2] is written back
        // unmerged and the call still returns true.
        if (!parsed.is_discarded()) ref = std::move(parsed);
      }
      // The merge is shallow: {"a":{"b":"deep"}} patched with {"a":{"c":1}} becomes {"a":{"c":1}}.
      // A null in the patch is stored as null and does not remove the member.
      if (ref.is_object() && patch.is_object())
        for (const auto& [key, value] : patch.items()) ref[key] = value;
      auto n = c.execute("UPDATE open_loops SET ref = ?1 WHERE id = ?2 AND closed_at IS NULL",
                         compact(ref), id);
      if (!n) return fail(n.error());
      return *n > 0;
    });
  });
}

// Both arguments are spliced in as SQL text, so pass placeholders, not values. The enclosing query
// must leave open_loops unaliased, because the condition names the table.
std::string ref_member_equals_sql(std::string_view key_param, std::string_view value_param) {
  // json_each alone would fail the whole statement on one ref that is not
  // JSON, hence the guard (CASE evaluates its branch only when valid).
  std::string sql = "CASE WHEN json_valid(open_loops.ref) THEN EXISTS (SELECT 1 FROM "
                    "json_each(open_loops.ref) AS member WHERE member.key = ";
  sql += key_param;
  sql += " AND member.value = ";
  sql += value_param;
  sql += ") ELSE 0 END";
  return sql;
}

Result<std::int64_t> Database::count_open_loops_by_ref(std::string_view kind, std::string_view key,
                                                       std::string_view value) {
  static const std::string sql =
      "SELECT count(*) FROM open_loops WHERE kind = ?1 AND closed_at IS NULL AND " +
      ref_member_equals_sql("?2", "?3");
  return with([&](Connection& c) { return c.query_int(sql, kind, key, value); });
}

Result<CommitmentLaneState> Database::commitment_lane_state() {
  return with([](Connection& c) -> Result<CommitmentLaneState> {
    if (auto n = c.execute(kEnsureLaneRowSql); !n) return fail(n.error());
    auto st = c.prepare(
        "SELECT last_event_id, turns_seen, calls FROM commitment_lane_state WHERE id = 1");
    if (!st) return fail(st.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(Error(std::string(kNoRowsMessage), kNoRowsCode));
    auto last = st->read_int(0);
    if (!last) return fail(last.error());
    auto turns = st->read_int(1);
    if (!turns) return fail(turns.error());
    auto calls = st->read_int(2);
    if (!calls) return fail(calls.error());
    return CommitmentLaneState{*last, *turns, *calls};
  });
}

Result<bool> Database::commitment_lane_primed() {
  return with([](Connection& c) -> Result<bool> {
    if (auto n = c.execute(kEnsureLaneRowSql); !n) return fail(n.error());
    // IS NOT NULL yields 0 or 1 even for a NULL column, so the integer read always has a value to
    // convert.
    auto primed =
        c.query_int("SELECT last_cycle_at IS NOT NULL FROM commitment_lane_state WHERE id = 1");
    if (!primed) return fail(primed.error());
    return *primed != 0;
  });
}

}  // namespace orv::db
