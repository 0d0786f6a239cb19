#include "loops/watches.h"

#include <cstdint>

#include "db/database.h"

namespace orv::loops::watches {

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

}  // namespace orv::loops::watches
