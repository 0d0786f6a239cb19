// Row collection: the column readers and the readable-rows walks.
#include "db/rows.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "util/json_instances.h"
#include "util/text.h"

namespace orv::db {

namespace {

// Turns the columns and rows of a statement into checked values. The column readers test the
// storage class before fetching, so a mismatch becomes an SQLITE_MISMATCH error that names the
// column. The list functions pass such readers to one shared walk, which skips rejected rows and
// resets the statement afterwards, so they return plain vectors and report no errors. A separate
// JSON filter for lane lists touches no statement.
Error column_error(const Statement& st, int column, std::string_view what) {
  return Error(fmt::format("{} at index: {}, name: {}", what, column, st.column_name(column)), SQLITE_MISMATCH);
}

// The readable-rows walk: unreadable rows are dropped, a failing step ends it.
template <class Reader>
auto readable_rows(Statement& st, Reader&& read) {
  using Row = typename std::invoke_result_t<Reader&, const Statement&>::value_type;
  std::vector<Row> rows;
  for (;;) {
    auto more = st.step();
    // A step error and the end of the rows both leave here; the caller gets what was gathered so
    // far, with no sign of which it was.
    if (!more || !*more) break;
    if (auto row = read(std::as_const(st))) rows.push_back(std::move(*row));
  }
  (void)st.reset();
  return rows;
}

}  // namespace

Result<std::string> read_text(const Statement& st, int column) {
  // NULL is tested ahead of the general class check so that it gets its own message.
  if (st.column_is_null(column)) return fail(column_error(st, column, "Invalid column type Null"));
  if (st.column_type(column) != SQLITE_TEXT) return fail(column_error(st, column, "Invalid column type"));
  std::string text = st.column_text(column);
  if (!util::is_valid_utf8(text)) return fail(column_error(st, column, "Invalid UTF-8 text"));
  return text;
}

Result<std::optional<std::string>> read_optional_text(const Statement& st, int column) {
  if (st.column_is_null(column)) return std::optional<std::string>();
  auto text = read_text(st, column);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

Result<std::int64_t> read_int(const Statement& st, int column) {
  if (st.column_is_null(column)) return fail(column_error(st, column, "Invalid column type Null"));
  if (st.column_type(column) != SQLITE_INTEGER) return fail(column_error(st, column, "Invalid column type"));
  return st.column_int(column);
}

std::vector<std::string> table_column_names(Statement& st) {
  return readable_rows(st, [](const Statement& s) { return read_text(s, 1); });
}

std::vector<std::pair<std::int64_t, std::string>> collect_id_text_pairs(Statement& st) {
  return readable_rows(st, [](const Statement& s) -> Result<std::pair<std::int64_t, std::string>> {
    auto id = read_int(s, 0);
    if (!id) return fail(id.error());
    auto text = read_text(s, 1);
    if (!text) return fail(text.error());
    return std::pair{*id, std::move(*text)};
  });
}

std::vector<AgentSessionRow> read_agent_session_rows(Statement& st) {
  return readable_rows(st, [](const Statement& s) -> Result<AgentSessionRow> {
    AgentSessionRow row;
    // The order of these pointers is the column order: entry i receives column i.
    std::string* fields[] = {&row.session_key, &row.host, &row.cwd, &row.touched, &row.last_seen};
    for (int i = 0; i < 5; ++i) {
      auto text = read_text(s, i);
      if (!text) return fail(text.error());
      *fields[i] = std::move(*text);
    }
    return row;
  });
}

nlohmann::json drop_lane_entries(const nlohmann::json& lanes, std::string_view lane) {
  if (!lanes.is_array()) return lanes;
  nlohmann::json kept = nlohmann::json::array();
  for (const auto& entry : lanes) {
    if (entry.is_object()) {
      auto it = entry.find("lane");
      // The is_string test has to come before get_ref, which throws when the value holds another
      // type.
      if (it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == lane) continue;
    }
    kept.push_back(entry);
  }
  return kept;
}

}  // namespace orv::db
