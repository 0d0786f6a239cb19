// The read side of the conversation analytics tables: sessions, entries,
// tool calls, metrics and context rows, and the aggregates over them. Every
// operation is one statement; values from callers are bound, and only
// integers (windows, limits, placeholder numbers) are written into the SQL.
#include "db/conversations.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/rows.h"
#include "db/rows_core.h"

namespace orv::db {

namespace {

// For -1 in column 5 the text reads "Integer -1 out of range at index 5"; the tests compare it
// word for word, and the index counts from 0 in the SELECT list.
Error range_error(int column, std::int64_t value) {
  return Error(fmt::format("Integer {} out of range at index {}", value, column), SQLITE_RANGE);
}

// SQLite integers are signed 64-bit, so a negative value is the only one that does not fit and no
// upper bound is needed.
Result<std::uint64_t> read_u64(const Statement& st, int column) {
  auto v = read_integer_column(st, column);
  if (!v) return fail(v.error());
  if (*v < 0) return fail(range_error(column, *v));
  return static_cast<std::uint64_t>(*v);
}

Result<std::uint32_t> read_u32(const Statement& st, int column) {
  auto v = read_integer_column(st, column);
  if (!v) return fail(v.error());
  // Both ends are checked before the cast, which would otherwise wrap silently: 4294967295 passes,
  // while 4294967296 would become 0 and -1 would become 4294967295.
  if (*v < 0 || *v > std::numeric_limits<std::uint32_t>::max())
    return fail(range_error(column, *v));
  return static_cast<std::uint32_t>(*v);
}

// Takes a floating cell as it is and widens an integer cell, so a metric held as 3 reads as 3.0.
// Integers beyond 2^53 may lose their last digits in the cast.
Result<double> read_real(const Statement& st, int column) {
  if (st.column_type(column) == SQLITE_FLOAT) return st.column_double(column);
  auto v = read_integer_column(st, column);  // anything else but an integer fails here
  if (!v) return fail(v.error());
  return static_cast<double>(*v);
}

// Every nonzero integer counts as true, so a stored success of 2 reads as true here, although
// tool_performance_stats counts only success = 1.
Result<bool> read_bool(const Statement& st, int column) {
  auto v = read_integer_column(st, column);
  if (!v) return fail(v.error());
  return *v != 0;
}

// Declares `var` as the reader's Result and leaves the enclosing decoder at the first failure. It
// expands to two statements and expects a parameter named `st`, so it must stand on its own line
// in a block, not as the body of an unbraced `if`.
#define ORV_READ(var, reader, column) \
  auto var = reader(st, column);      \
  if (!var) return fail(std::move(var).error())

// Columns are read by position, so the numbers here must follow the SELECT list of
// list_conversation_sessions; reordering one without the other puts values into the wrong fields
// or fails the read.
Result<ConversationSession> decode_session(const Statement& st) {
  ORV_READ(id, read_text_column, 0);
  ORV_READ(start, read_text_column, 1);
  ORV_READ(type, read_text_column, 2);
  ORV_READ(user, read_optional_text_column, 3);
  ORV_READ(end, read_optional_text_column, 4);
  ORV_READ(interactions, read_u32, 5);
  ORV_READ(total_ms, read_u64, 6);
  // The `*` unwraps the Result only: for user and end what is moved on is still an optional, so a
  // NULL cell arrives as nullopt.
  return ConversationSession{std::move(*id),  std::move(*start), std::move(*type), std::move(*user),
                             std::move(*end), *interactions,     *total_ms};
}

// Follows the SELECT list of list_conversation_entries. The response and the snapshot may be NULL;
// a NULL in one of the other columns fails the read.
Result<ConversationEntry> decode_entry(const Statement& st) {
  ORV_READ(id, read_text_column, 0);
  ORV_READ(timestamp, read_text_column, 1);
  ORV_READ(type, read_text_column, 2);
  ORV_READ(query, read_text_column, 3);
  ORV_READ(response, read_optional_text_column, 4);
  ORV_READ(ms, read_u64, 5);
  ORV_READ(snapshot, read_optional_text_column, 6);
  return ConversationEntry{std::move(*id),      std::move(*timestamp), std::move(*type),
                           std::move(*query),   std::move(*response),  *ms,
                           std::move(*snapshot)};
}

// Follows the SELECT list of list_entry_tool_executions. Only the error message may be NULL, and
// it is kept whatever the success flag says.
Result<ToolExecutionRecord> decode_tool_execution(const Statement& st) {
  ORV_READ(server, read_text_column, 0);
  ORV_READ(tool, read_text_column, 1);
  ORV_READ(parameters, read_text_column, 2);
  ORV_READ(result, read_text_column, 3);
  ORV_READ(ms, read_u64, 4);
  ORV_READ(success, read_bool, 5);
  ORV_READ(error, read_optional_text_column, 6);
  return ToolExecutionRecord{
      std::move(*server), std::move(*tool), std::move(*parameters), std::move(*result), *ms,
      *success,           std::move(*error)};
}

Result<std::pair<std::string, double>> decode_metric(const Statement& st) {
  ORV_READ(name, read_text_column, 0);
  ORV_READ(value, read_real, 1);
  return std::pair{std::move(*name), *value};
}

Result<ConversationContextRecord> decode_context(const Statement& st) {
  ORV_READ(entry, read_text_column, 0);
  ORV_READ(type, read_text_column, 1);
  ORV_READ(data, read_text_column, 2);
  ORV_READ(created, read_text_column, 3);
  return ConversationContextRecord{std::move(*entry), std::move(*type), std::move(*data),
                                   std::move(*created)};
}

// The average, maximum and minimum are all doubles, so a swap between this order, the SELECT list
// and the struct's fields would still compile.
Result<MetricAggregate> decode_aggregate(const Statement& st) {
  ORV_READ(name, read_text_column, 0);
  ORV_READ(avg, read_real, 1);
  ORV_READ(max, read_real, 2);
  ORV_READ(min, read_real, 3);
  ORV_READ(count, read_u32, 4);
  return MetricAggregate{std::move(*name), *avg, *max, *min, *count};
}

// The success count fits read_u32 because SUM over the integers 1 and 0 stays an integer, and a
// group has at least one row, so it is not NULL.
Result<ToolPerformanceStat> decode_tool_stat(const Statement& st) {
  ORV_READ(server, read_text_column, 0);
  ORV_READ(tool, read_text_column, 1);
  ORV_READ(avg, read_real, 2);
  ORV_READ(total, read_u32, 3);
  ORV_READ(ok, read_u32, 4);
  return ToolPerformanceStat{std::move(*server), std::move(*tool), *avg, *total, *ok};
}

Result<std::pair<std::string, std::uint32_t>> decode_first_word(const Statement& st) {
  ORV_READ(word, read_text_column, 0);
  ORV_READ(count, read_u32, 1);
  return std::pair{std::move(*word), *count};
}

#undef ORV_READ

// Strips the Result from what the decoder returns: for decode_session, which gives
// Result<ConversationSession>, this is ConversationSession.
template <class Reader>
using RowOf = typename std::invoke_result_t<Reader&, const Statement&>::value_type;

// Prepares `sql`, binds `binds` as ?1, ?2, … and reads every row.
template <class Reader, class... Args>
Result<std::vector<RowOf<Reader>>> read_all(Database& db, std::string_view sql, Reader read,
                                            const Args&... binds) {
  // Preparing, binding and reading all happen inside the callback, so the statement does not
  // outlive the use of the connection. A failure in any of the three steps is returned in place of
  // the rows.
  return db.with([&](Connection& c) -> Result<std::vector<RowOf<Reader>>> {
    auto st = c.prepare(sql);
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(binds...); !b) return fail(b.error());
    return collect_rows(*st, read);
  });
}

// Builds the modifier that is bound into datetime('now', ?1): 7 gives "-7 days".
std::string window_text(std::uint32_t days) { return fmt::format("-{} days", days); }

// Two conditions a and b give " WHERE a AND b". An empty list gives an empty text, so the caller
// can append the result unconditionally.
std::string joined_where(const std::vector<std::string>& conditions) {
  if (conditions.empty()) return {};
  std::string out = " WHERE ";
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    if (i) out += " AND ";
    out += conditions[i];
  }
  return out;
}

}  // namespace

Result<std::vector<ConversationSession>> Database::list_conversation_sessions(
    std::optional<std::uint32_t> limit, std::optional<std::uint32_t> days,
    std::optional<std::string_view> session_type) {
  std::string sql =
      "SELECT session_id, start_time, session_type, user_id, end_time, total_interactions, "
      "total_execution_time_ms\nFROM conversation_sessions";
  std::vector<std::string> conditions;
  // datetime() yields text, so this compares texts and relies on start times stored in the same
  // sortable form. A window of 0 days begins at the present moment, which leaves out sessions
  // already started.
  if (days) conditions.push_back(fmt::format("start_time >= datetime('now', '-{} days')", *days));
  // The type can always be ?1 because the window and the limit are formatted into the text and
  // take no placeholder.
  if (session_type) conditions.push_back("session_type = ?1");
  sql += joined_where(conditions);
  sql += " ORDER BY start_time DESC";
  // LIMIT applies after the sort, so the newest sessions are the ones kept. A limit of 0 returns
  // no rows; only an absent limit means all.
  if (limit) sql += fmt::format(" LIMIT {}", *limit);
  // The bound values must match the placeholders written above, so each shape of the statement has
  // its own call.
  if (session_type) return read_all(*this, sql, decode_session, *session_type);
  return read_all(*this, sql, decode_session);
}

Result<std::vector<ConversationEntry>> Database::list_conversation_entries(
    std::string_view session_id) {
  // An unknown session matches no row and gives an empty vector, not an error.
  return read_all(
      *this,
      "SELECT entry_id, timestamp, interaction_type, user_query, ai_response, execution_time_ms, "
      "context_snapshot\nFROM conversation_entries\nWHERE session_id = ?1\nORDER BY timestamp",
      decode_entry, session_id);
}

Result<std::vector<ToolExecutionRecord>> Database::list_entry_tool_executions(
    std::string_view entry_id) {
  return read_all(
      *this,
      "SELECT server_name, tool_name, parameters, result, execution_time_ms, success, "
      "error_message\n"
      "FROM conversation_tool_executions\nWHERE entry_id = ?1\nORDER BY execution_order",
      decode_tool_execution, entry_id);
}

Result<std::vector<std::pair<std::string, double>>> Database::session_metrics(
    std::string_view session_id, std::string_view metric_type) {
  // Values are not aggregated: a name recorded twice comes back as two pairs. Without an ORDER BY
  // the order of the pairs is not defined.
  return read_all(*this,
                  "SELECT metric_name, metric_value\nFROM conversation_metrics\n"
                  "WHERE session_id = ?1 AND metric_type = ?2",
                  decode_metric, session_id, metric_type);
}

Result<std::vector<ConversationContextRecord>> Database::query_conversation_context(
    std::optional<std::string_view> entry_id, std::optional<std::string_view> context_type,
    std::optional<std::uint32_t> limit) {
  std::string sql =
      "SELECT entry_id, context_type, context_data, created_at \n    FROM conversation_context";
  std::vector<std::string> conditions;
  // Numbers the type's placeholder by whether the entry filter comes before it: with both filters
  // the text holds entry_id = ?1 AND context_type = ?2, with the type alone context_type = ?1.
  int next_placeholder = 1;
  if (entry_id) {
    conditions.push_back("entry_id = ?1");
    next_placeholder = 2;
  }
  if (context_type) conditions.push_back(fmt::format("context_type = ?{}", next_placeholder));
  sql += joined_where(conditions);
  sql += " ORDER BY created_at DESC";
  if (limit) sql += fmt::format(" LIMIT {}", *limit);
  // The four calls mirror the four possible statements; the entry must be bound before the type,
  // as the placeholders are numbered.
  if (entry_id && context_type)
    return read_all(*this, sql, decode_context, *entry_id, *context_type);
  if (entry_id) return read_all(*this, sql, decode_context, *entry_id);
  if (context_type) return read_all(*this, sql, decode_context, *context_type);
  return read_all(*this, sql, decode_context);
}

Result<std::vector<MetricAggregate>> Database::aggregate_metrics(
    std::string_view metric_type, std::optional<std::string_view> session_id,
    std::optional<std::uint32_t> days) {
  std::string sql =
      "SELECT metric_name, AVG(metric_value) as avg_value, MAX(metric_value) as max_value, "
      "MIN(metric_value) as min_value, COUNT(*) as count\nFROM conversation_metrics\nWHERE "
      "metric_type = ?1";
  // The metric type is always present and holds ?1, so the session can have the fixed number 2.
  if (session_id) sql += " AND session_id = ?2";
  if (days) sql += fmt::format(" AND calculated_at >= datetime('now', '-{} days')", *days);
  sql += " GROUP BY metric_name ORDER BY avg_value DESC";
  if (session_id) return read_all(*this, sql, decode_aggregate, metric_type, *session_id);
  return read_all(*this, sql, decode_aggregate, metric_type);
}

Result<std::vector<ToolPerformanceStat>> Database::tool_performance_stats(std::uint32_t days) {
  // The window tests the timestamp of the entry a call belongs to, not a time of the call itself,
  // so a call whose entry is not found is left out. The average covers failed calls as well as
  // successful ones.
  return read_all(
      *this,
      "SELECT server_name, tool_name, AVG(execution_time_ms) as avg_time, COUNT(*) as total_calls, "
      "SUM(CASE WHEN success = 1 THEN 1 ELSE 0 END) as successful_calls\n"
      "FROM conversation_tool_executions\n"
      "WHERE entry_id IN (SELECT entry_id FROM conversation_entries "
      "WHERE timestamp >= datetime('now', ?1))\n"
      "GROUP BY server_name, tool_name\nORDER BY total_calls DESC",
      decode_tool_stat, window_text(days));
}

Result<std::vector<std::pair<std::string, std::uint32_t>>> Database::top_query_first_words(
    std::uint32_t days) {
  // The added space makes instr find a match even in a one-word query: "list" gives position 5 and
  // length 4. A query with a leading space gives position 1, hence an empty word. Only a space
  // separates, so a tab stays within the word. Words tied at the cut of 20 are kept in no defined
  // order.
  return read_all(
      *this,
      "SELECT substr(user_query, 1, instr(user_query || ' ', ' ') - 1) as first_word, "
      "COUNT(*) as count\nFROM conversation_entries\nWHERE timestamp >= datetime('now', ?1)\n"
      "GROUP BY first_word\nORDER BY count DESC\nLIMIT 20",
      decode_first_word, window_text(days));
}

}  // namespace orv::db
