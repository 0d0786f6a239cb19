// Weekly promotion: the daily memory logs of today and the six days before
// go to the curator, and its durable items join MEMORY.md's managed block
// under today's date. With the memory database (the command line) it
// re-indexes and then archives old daily logs. Retired: runs only when
// ORV_ALLOW_RETIRED_MEMORY_PROMOTE allows it. Not synchronised.
#pragma once

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory_flush {

// The pass. Prints "[orv-mem promote-weekly] … action=…" unless it fails.
Status promote_weekly(db::Database* db);

}  // namespace orv::memory_flush
