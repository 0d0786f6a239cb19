// The reader pick of DaemonState; see daemon_state.h.
#include "daemon/daemon_state.h"

namespace orv::daemon {

std::shared_ptr<db::Database> DaemonState::reader() {
  if (read_pool.empty()) return memory_db;
  std::uint64_t at = read_cursor.fetch_add(1, std::memory_order_relaxed);
  return read_pool[at % read_pool.size()];
}

}  // namespace orv::daemon
