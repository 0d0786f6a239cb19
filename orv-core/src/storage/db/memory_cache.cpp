// The prompt-search cache operation of Database on memory.db; see
// database.h.
#include "db/database.h"

namespace orv::db {

void Database::clear_memory_cache() {
  with([](Connection& c) { (void)c.execute_batch("DELETE FROM memory_cache"); });
}

}  // namespace orv::db
