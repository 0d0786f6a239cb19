// The first row of a query as an optional record: nothing when the query
// yields no row, the step's or the reader's error otherwise.
//
// Call under the lock of the Database that owns `c`.
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::db {

template <class Reader, class... Args>
auto first_row_as(Connection& c, std::string_view sql, Reader&& read, const Args&... args)
    -> Result<std::optional<typename std::invoke_result_t<Reader&, const Statement&>::value_type>> {
  auto st = c.prepare(sql);
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(args...); !b) return fail(b.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return std::nullopt;
  auto value = read(std::as_const(*st));
  if (!value) return fail(value.error());
  return std::optional(std::move(*value));
}

}  // namespace orv::db
