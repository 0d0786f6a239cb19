// Gathering the rows of a running statement into values.
//
// Two walks: `collect_rows` is all or nothing (the first unreadable row fails
// the whole list), `query_readable_rows` and the readers below it keep
// readable rows only (the readers never fail). Both leave the statement reset. Not thread-safe on their own: call
// them under the lock of the Database that prepared the statement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::db {

// One row of the daemon's recent-agent-sessions query, in column order.
struct AgentSessionRow {
  std::string session_key;
  std::string host;
  std::string cwd;
  std::string touched;  // a JSON array as text
  std::string last_seen;

  friend bool operator==(const AgentSessionRow&, const AgentSessionRow&) = default;
};

// Column readers for row readers. A NULL where a value is required and text
// that is not UTF-8 are errors naming the column.
Result<std::string> read_text(const Statement& st, int column);
Result<std::optional<std::string>> read_optional_text(const Statement& st, int column);
Result<std::int64_t> read_int(const Statement& st, int column);

// Steps `st` to the end, handing each row to `read` (a callable taking
// `const Statement&` and returning Result<T>). The first failing step or row
// discards what was gathered and is the result.
template <class Reader>
auto collect_rows(Statement& st, Reader&& read)
    -> Result<std::vector<typename std::invoke_result_t<Reader&, const Statement&>::value_type>> {
  using Row = typename std::invoke_result_t<Reader&, const Statement&>::value_type;
  auto walk = [&]() -> Result<std::vector<Row>> {
    std::vector<Row> rows;
    for (;;) {
      auto more = st.step();
      if (!more) return fail(more.error());
      if (!*more) return rows;
      auto row = read(std::as_const(st));
      if (!row) return fail(row.error());
      rows.push_back(std::move(*row));
    }
  };
  auto out = walk();
  (void)st.reset();
  return out;
}

// Runs `sql` (through the connection's statement cache) with `args` bound
// and keeps the rows `read` can read, passing over the others; a failing
// prepare, bind or step is the error.
template <class Reader, class... Args>
auto query_readable_rows(Connection& c, std::string_view sql, Reader read, const Args&... args)
    -> Result<std::vector<typename std::invoke_result_t<Reader&, const Statement&>::value_type>> {
  using Row = typename std::invoke_result_t<Reader&, const Statement&>::value_type;
  auto st = c.cached(sql);
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(args...); !b) return fail(b.error());
  std::vector<Row> rows;
  for (;;) {
    auto more = st->step();
    if (!more) return fail(more.error());
    if (!*more) return rows;
    if (auto row = read(std::as_const(*st))) rows.push_back(std::move(*row));
  }
}

// Column 1 of each row of a table-info statement ("PRAGMA table_info(t)").
std::vector<std::string> table_column_names(Statement& st);
// (column 0 as integer, column 1 as text) of each row; a NULL text drops the row.
std::vector<std::pair<std::int64_t, std::string>> collect_id_text_pairs(Statement& st);
// Rows of five texts; a row with a NULL among them is dropped.
std::vector<AgentSessionRow> read_agent_session_rows(Statement& st);

// The lane list without the objects whose "lane" member is the string
// `lane`. Anything else (other lanes, non-objects, objects without a string
// "lane") stays in order; a value that is not an array comes back as it is.
nlohmann::json drop_lane_entries(const nlohmann::json& lanes, std::string_view lane);

}  // namespace orv::db
