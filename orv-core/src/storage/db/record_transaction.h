// One write transaction around a record operation that reads and rewrites,
// or changes several rows: BEGIN IMMEDIATE takes the file's write lock up
// front (waiting out the busy time-out), so another process never sees the
// operation half done and never writes in between its read and its write.
//
// Call under the lock of the Database that owns `c`.
#pragma once

#include <utility>

#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::db {

// Runs `body(c)` inside BEGIN IMMEDIATE; commits when it succeeds and rolls
// back when it or the commit fails. Returns the body's result, or the first
// error of the three. Called while a transaction is already open, the body
// joins it under a savepoint instead: its own failure undoes only its own
// writes, and the outer transaction decides what is kept.
template <class T, class Body>
Result<T> in_write_transaction(Connection& c, Body&& body) {
  if (c.in_transaction()) {
    if (auto s = c.execute_batch("SAVEPOINT orv_nested_write"); !s) return fail(s.error());
    Result<T> out = std::forward<Body>(body)(c);
    if (!out) (void)c.execute_batch("ROLLBACK TO orv_nested_write");
    if (auto s = c.execute_batch("RELEASE orv_nested_write"); !s && out) out = fail(s.error());
    return out;
  }
  if (auto s = c.execute_batch("BEGIN IMMEDIATE"); !s) return fail(s.error());
  Result<T> out = std::forward<Body>(body)(c);
  if (out) {
    if (auto s = c.execute_batch("COMMIT"); !s) out = fail(s.error());
  }
  if (!out && c.in_transaction()) (void)c.execute_batch("ROLLBACK");
  return out;
}

}  // namespace orv::db
