// One pass of the proactive loops over the core database, with read-only
// handles on the gateway's database and on memory.db. The loops' runner
// arrives with the proactive loops; until then a pass finds nothing.
#pragma once

#include <cstdint>

namespace orv::db {
class Database;
}

namespace orv::loops {

struct PassCounts {
  std::uint64_t findings = 0;  // findings written
  std::uint64_t expired = 0;   // items that expired
  std::uint64_t skipped = 0;   // loops skipped
  friend bool operator==(const PassCounts&, const PassCounts&) = default;
};

// Blocking.
PassCounts run_pass(db::Database& core, db::Database& gateway, db::Database& memory);

}  // namespace orv::loops
