// Counts over memory.db's tables; see database.h.
#include "db/database.h"

namespace orv::db {

Result<std::int64_t> Database::count_memory_chunks() {
  return with([](Connection& c) { return c.query_int("SELECT COUNT(*) FROM memory_chunks"); });
}

}  // namespace orv::db
