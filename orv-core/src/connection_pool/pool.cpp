// The connection pool (see pool.h). Provisional bodies: the pool keeps no
// connection yet.
#include "connection_pool/pool.h"

#include <mutex>

#include "db/database.h"

#if __has_include("mcp_client/universal_client.h")
#include "mcp_client/universal_client.h"
#define ORV_POOL_HAS_CLIENT 1
#endif

namespace orv::connection_pool {

struct ConnectionPool::State {
  mutable std::mutex mutex;
};

namespace {
std::mutex& global_mutex() {
  static std::mutex m;
  return m;
}
ConnectionPoolPtr& global_slot() {
  static ConnectionPoolPtr pool;
  return pool;
}
}  // namespace

ConnectionPool::ConnectionPool(db::DatabasePtr db) : db_(std::move(db)), state_(std::make_unique<State>()) {}
ConnectionPool::~ConnectionPool() = default;

ConnectionPoolPtr ConnectionPool::new_(db::DatabasePtr db) {
  return ConnectionPoolPtr(new ConnectionPool(std::move(db)));
}

ConnectionPoolPtr ConnectionPool::global(db::DatabasePtr db) {
  std::lock_guard lock(global_mutex());
  if (!global_slot()) global_slot() = new_(std::move(db));
  return global_slot();
}

ConnectionPoolPtr ConnectionPool::global_if_built() {
  std::lock_guard lock(global_mutex());
  return global_slot();
}

bool ConnectionPool::evict(std::string_view) { return false; }

#ifdef ORV_POOL_HAS_CLIENT
Result<UniversalMCPClient> ConnectionPool::get_connection(std::string_view) {
  return fail("connection pool: not available in this build");
}
void ConnectionPool::add_to_pool(std::string_view, UniversalMCPClient) {}
void ConnectionPool::return_connection(std::string_view, UniversalMCPClient) {}
#endif
void ConnectionPool::remove_connection(std::string_view) {}
void ConnectionPool::update_server_health(std::string_view, bool) {}

std::size_t ConnectionPool::size() const { return 0; }
bool ConnectionPool::contains(std::string_view) const { return false; }
std::optional<PooledEntryInfo> ConnectionPool::entry_info(std::string_view) const { return std::nullopt; }
void ConnectionPool::age_entry_for_test(std::string_view, std::chrono::seconds) {}
bool ConnectionPool::poisoned() const { return false; }

}  // namespace orv::connection_pool
