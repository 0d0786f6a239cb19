// The connection pool: live, handshaken MCP client connections kept by
// server name, so repeated calls to a server reuse its running child, its
// HTTP session or the shared Docker gateway instead of connecting anew.
//
// One child per stdio server: a pooled stdio connection stays in the pool
// and every caller gets a second handle on the same transport (replies are
// matched by id), so concurrent callers never start a second child. HTTP and
// gateway callers get copies (UniversalMCPClient::clone). Creating a
// connection is serialised per server: callers that miss the pool at once
// wait for one handshake.
//
// Protocol for callers: get_connection; the calls; then return_connection
// for a STDIO client (a client of another type is simply dropped).
//
// Thread-safe: every member may be called from any thread. A pool is held
// through a shared handle and never copied.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mcp_client/universal_client.h"
#include "util/error.h"

namespace orv::db {
class Database;
using DatabasePtr = std::shared_ptr<Database>;
}  // namespace orv::db

namespace orv::connection_pool {

using mcp_client::UniversalMCPClient;

class ConnectionPool;
using ConnectionPoolPtr = std::shared_ptr<ConnectionPool>;

// What one pooled entry looks like from outside, for diagnostics and tests.
struct PooledEntryInfo {
  std::chrono::steady_clock::time_point last_used;
  std::uint32_t usage_count = 0;
};

class ConnectionPool {
 public:
  // Most entries kept; enforced by add_to_pool.
  static constexpr std::size_t kMaxConnections = 50;

  // An empty pool over the core database. Cannot fail.
  static ConnectionPoolPtr new_(db::DatabasePtr db);

  // The process-wide pool: the first call builds it over `db`, every later
  // call ignores its argument and returns the same pool (also when several
  // threads race). Never fails and never clears the pool.
  static ConnectionPoolPtr global(db::DatabasePtr db);
  // The process-wide pool if one was built; nothing otherwise.
  static ConnectionPoolPtr global_if_built();

  // Removes `server_name` from the process-wide pool; true when it had an
  // entry. False at once when no process-wide pool exists.
  static bool evict(std::string_view server_name);

  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // A ready client for the registered server `server_name`: a handle on
  // the pooled connection, or a new connection (three attempts for errors
  // that look transient). Blocks while a handshake runs.
  Result<UniversalMCPClient> get_connection(std::string_view server_name);

  // Puts `client` into the pool under `server_name` as a fresh entry
  // (evicting the least recently used entry when the pool is full).
  void add_to_pool(std::string_view server_name, UniversalMCPClient client);
  // Gives a STDIO client back after use.
  void return_connection(std::string_view server_name, UniversalMCPClient client);
  // Drops the server's entry, if any.
  void remove_connection(std::string_view server_name);
  // Drops every entry now, as the clean-up of a pool's last holder does: a
  // pooled stdio child whose last handle goes is shut down by its channel's
  // release (standard input closed, 2 s to end, then TERM and KILL to its
  // group). A command that ends with the process-wide pool still filled
  // calls it before it returns, so its servers are not left to the at-exit
  // kill. The pool stays usable; a poisoned one keeps its entries.
  void release_all();

  // The handshake of a new client (connect, initialize, the initialized
  // notification), recovering once from an authentication demand through
  // the OAuth hand-over or from an expired HTTP session. The result is one
  // of the transport's own failures, or success. (connection_pool/handshake.cpp)
  static Status connect_and_initialize(UniversalMCPClient& client);
  // Whether a failed connection attempt is worth another: the error's text
  // first, then its kind when it is a remote server's typed failure.
  static bool is_retryable_error(const Error& error);
  static bool is_retryable_error(const mcp_client::RemoteServerError& error);
  // Whether the server's pooled connection never expires by age: its stored
  // lifecycle type when registered, else a rule on its name. Never fails.
  static bool should_keep_alive(const ConnectionPool& pool, std::string_view server_name);

  // Writes the server's health_status ("healthy"/"unhealthy") and
  // last_health_check; a database failure is only a DEBUG diagnostic.
  void update_server_health(std::string_view server_name, bool healthy);

  // --- settings (fixed at construction) ---
  std::size_t max_connections() const { return max_connections_; }
  std::chrono::seconds idle_timeout() const { return idle_timeout_; }
  std::chrono::seconds connection_timeout() const { return connection_timeout_; }
  const db::DatabasePtr& database() const { return db_; }

  // --- inspection (diagnostics and tests) ---
  std::size_t size() const;
  bool contains(std::string_view server_name) const;
  std::optional<PooledEntryInfo> entry_info(std::string_view server_name) const;
  // Moves an entry's last_used back by `age` (tests of expiry and eviction).
  void age_entry_for_test(std::string_view server_name, std::chrono::seconds age);
  // Whether an operation failed while holding the map's lock; such a pool
  // serves no connection any more.
  bool poisoned() const;

 private:
  explicit ConnectionPool(db::DatabasePtr db);
  struct State;

  // Up to three attempts, waiting 500 ms and then 1 s after a failure that
  // is_retryable_error accepts.
  Result<UniversalMCPClient> create_new_connection(std::string_view server_name);
  // One attempt for a "docker-" name: the shared gateway, no handshake limit
  // and no health write.
  Result<UniversalMCPClient> docker_attempt(std::string_view server_name);
  // One attempt for a registered server: its stored connection, the
  // handshake under its limit, the health write.
  Result<UniversalMCPClient> server_attempt(std::string_view server_name);

  std::size_t max_connections_ = kMaxConnections;
  std::chrono::seconds idle_timeout_{1800};
  std::chrono::seconds connection_timeout_{10};
  db::DatabasePtr db_;
  std::unique_ptr<State> state_;

  friend struct PoolAccess;
};

// Calls release_all on `pool` when the scope ends, whichever way it is left.
class ReleaseAtScopeEnd {
 public:
  explicit ReleaseAtScopeEnd(ConnectionPool& pool) : pool_(pool) {}
  ~ReleaseAtScopeEnd() { pool_.release_all(); }
  ReleaseAtScopeEnd(const ReleaseAtScopeEnd&) = delete;
  ReleaseAtScopeEnd& operator=(const ReleaseAtScopeEnd&) = delete;

 private:
  ConnectionPool& pool_;
};

}  // namespace orv::connection_pool
