// The connection pool (see pool.h): the map of pooled clients, the lookup,
// the creation of new connections with their retries, and the process-wide
// pool.
//
// The map's lock guards map work only; handshakes, waits between attempts
// and health writes run outside it. A second lock per server name
// serialises creation, so callers that miss the pool together wait for one
// handshake and then share its connection.
#include "connection_pool/pool.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "connection_pool/handshake.h"
#include "db/database.h"
#include "db/server_health.h"
#include "db/servers.h"
#include "mcp_client/debug_log.h"
#include "mcp_client/http_connection.h"
#include "mcp_client/universal_client.h"
#include "oauth_handler/callback.h"
#include "util/json_instances.h"

namespace orv::connection_pool {

namespace {

using mcp_client::debug_line;
using mcp_client::debug_on;
using Clock = std::chrono::steady_clock;

// The reason quoted in messages about a poisoned pool. A lookup passes it to the caller as an
// error, while add_to_pool and remove_connection only log it.
constexpr std::string_view kPoisonText = "poisoned lock: another task failed inside";
constexpr int kAttempts = 3;
// The wait before the second attempt; create_new_connection doubles it after each sleep, up to
// kMaxWait. Three attempts sleep only 500 ms and 1000 ms, so the cap would first matter at a sixth
// wait, where 16000 ms becomes 10000 ms.
constexpr std::chrono::milliseconds kFirstWait{500};
constexpr std::chrono::milliseconds kMaxWait{10000};

void debug(const std::string& line) {
  if (debug_on()) debug_line(line);
}

// Whole seconds print as seconds and the rest as milliseconds: 1000 ms gives "1s", 500 ms gives
// "500ms" and 1500 ms gives "1500ms".
std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

// The prefix alone picks the path: such a name goes to docker_attempt and so skips the disabled
// check and the stored configuration that server_attempt reads.
bool is_docker_name(std::string_view name) { return name.starts_with("docker-"); }

// Empty for a client on another transport as well as for an HTTP client without a session, so the
// lookup also logs a stdio client as having no session ID.
std::optional<std::string> http_session_id(const UniversalMCPClient& client) {
  if (const auto* http = client.transport_as<mcp_client::HttpMCPConnection>()) {
    auto id = http->session_id();
    if (id) return std::string(*id);
  }
  return std::nullopt;
}

}  // namespace

// `mutex` guards `map` and `poisoned`; `creation_mutex` guards `creation_locks`. A creating caller
// holds its per-server mutex while it briefly takes `mutex`, so waiting for a per-server mutex
// with `mutex` held would risk a deadlock.
struct ConnectionPool::State {
  struct Entry {
    UniversalMCPClient client;
    // Taken from the steady clock, so a change of the system time neither expires an entry nor
    // keeps it alive.
    Clock::time_point last_used;
    // Starts at 1 for the caller that made the connection, and each lookup that finds a usable
    // entry adds 1. Giving a client back makes a fresh entry, so the count restarts at 1. Eviction
    // and expiry go by last_used, not by this.
    std::uint32_t usage_count = 1;
  };

  mutable std::mutex mutex;
  std::unordered_map<std::string, Entry> map;
  // Set for good when an operation failed while holding `mutex`.
  bool poisoned = false;

  std::mutex creation_mutex;
  // Shared pointers let a caller keep its mutex after creation_mutex is released, even while other
  // names are inserted. Slots are not erased, so two callers for one name always meet on the same
  // mutex.
  std::unordered_map<std::string, std::shared_ptr<std::mutex>> creation_locks;

  std::shared_ptr<std::mutex> creation_lock(std::string_view name) {
    std::lock_guard lock(creation_mutex);
    auto& slot = creation_locks[std::string(name)];
    // A new name gets a null pointer from operator[], which the first caller fills in. The mutex
    // is returned unlocked; get_connection locks it after creation_mutex is free again.
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
  }
};

// ---- the process-wide pool ----

namespace {
// A function-local static is built on first use and exactly once, even when several threads arrive
// together.
std::mutex& global_mutex() {
  static std::mutex m;
  return m;
}
// Never destroyed: the process-wide pool lives until the process ends, and
// its children end with the process's pipes.
ConnectionPoolPtr& global_slot() {
  static auto* pool = new ConnectionPoolPtr();
  return *pool;
}
}  // namespace

ConnectionPool::ConnectionPool(db::DatabasePtr db) : db_(std::move(db)), state_(std::make_unique<State>()) {}

// A poisoned pool keeps its entries through release_all; they then end with state_ when the
// members are destroyed.
ConnectionPool::~ConnectionPool() {
  debug("🧹 Cleaning up connection pool...");
  release_all();
}

void ConnectionPool::release_all() {
  std::unordered_map<std::string, State::Entry> entries;
  {
    std::lock_guard lock(state_->mutex);
    // The swap leaves an empty map that can be filled again at once. A poisoned map may have been
    // left half changed, so it is not touched.
    if (!state_->poisoned) entries.swap(state_->map);
  }
  // `entries` ends here, outside the lock, and with it the pooled children.
}

ConnectionPoolPtr ConnectionPool::new_(db::DatabasePtr db) {
  return ConnectionPoolPtr(new ConnectionPool(std::move(db)));
}

ConnectionPoolPtr ConnectionPool::global(db::DatabasePtr db) {
  std::lock_guard lock(global_mutex());
  auto& slot = global_slot();
  // Built under the global lock, so racing first callers get one pool; on later calls `db` is
  // simply dropped.
  if (!slot) slot = new_(std::move(db));
  return slot;
}

ConnectionPoolPtr ConnectionPool::global_if_built() {
  std::lock_guard lock(global_mutex());
  return global_slot();
}

// The check and the removal take the pool's lock separately, so the answer describes the moment of
// the check. The local handle keeps the pool alive throughout, and a poisoned pool gives false.
bool ConnectionPool::evict(std::string_view server_name) {
  ConnectionPoolPtr pool = global_if_built();
  if (!pool) return false;
  bool had = false;
  {
    std::lock_guard lock(pool->state_->mutex);
    if (!pool->state_->poisoned) had = pool->state_->map.contains(std::string(server_name));
  }
  pool->remove_connection(server_name);
  return had;
}

// ---- bookkeeping ----

void ConnectionPool::add_to_pool(std::string_view server_name, UniversalMCPClient client) {
  // Entries that leave the map end after the lock is released, so that a
  // child being shut down never holds up the other callers.
  std::vector<State::Entry> leaving;
  std::unique_lock lock(state_->mutex);
  if (state_->poisoned) {
    debug(fmt::format("Connection pool lock poisoned in add_to_pool: {}", kPoisonText));
    lock.unlock();
    return;  // `client` is dropped
  }
  try {
    auto& map = state_->map;
    if (map.size() >= max_connections_) {
      // A linear scan for the smallest last_used; on a tie the first one met goes. Starting at
      // begin() needs a non-empty map, which a limit above zero ensures. At 50 entries one leaves
      // before the insertion, so the map never passes its limit.
      auto oldest = map.begin();
      for (auto it = map.begin(); it != map.end(); ++it)
        if (it->second.last_used < oldest->second.last_used) oldest = it;
      leaving.push_back(std::move(oldest->second));
      map.erase(oldest);
    }
    std::string key(server_name);
    // emplace would not replace an existing key, so the old entry of this name has to go first.
    // The search comes after the eviction because that may already have taken this very entry.
    auto found = map.find(key);
    if (found != map.end()) {
      leaving.push_back(std::move(found->second));
      map.erase(found);
    }
    map.emplace(std::move(key), State::Entry{std::move(client), Clock::now(), 1});
    debug(fmt::format("🔍 [Connection Pool] Added connection '{}' to pool, total connections: {}", server_name,
                      map.size()));
  } catch (...) {
    // The exception stops here and the caller is not told. The map may be half changed, so from
    // now on lookups fail instead of using it.
    state_->poisoned = true;
  }
  lock.unlock();
  leaving.clear();
}

void ConnectionPool::return_connection(std::string_view server_name, UniversalMCPClient client) {
  debug(fmt::format("🔄 [Connection Pool] Returning STDIO connection '{}' to pool", server_name));
  // A handle whose child has died would only displace the live connection
  // that replaced it; the next lookup would throw it away anyway.
  if (!client.is_connected()) return;
  // A live client goes back as a fresh entry: the handle already stored under the name leaves,
  // last_used becomes now and the count is 1 again. Returning a client therefore also postpones
  // its expiry.
  add_to_pool(server_name, std::move(client));
}

void ConnectionPool::remove_connection(std::string_view server_name) {
  // Declared outside the locked block so that the client ends after the lock is released. Callers
  // that still hold a handle on the same child keep it running.
  std::optional<State::Entry> removed;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->poisoned) {
      debug(fmt::format("Connection pool lock poisoned in remove_connection: {}", kPoisonText));
      return;
    }
    auto it = state_->map.find(std::string(server_name));
    if (it == state_->map.end()) return;
    removed.emplace(std::move(it->second));
    state_->map.erase(it);
  }
}

void ConnectionPool::update_server_health(std::string_view server_name, bool healthy) {
  // A pool without a database has nowhere to write, and this is no error.
  if (!db_) return;
  auto written = db::update_server_health(*db_, server_name, healthy);
  if (!written) debug(fmt::format("Warning: Failed to update server health status: {}", written.error().chain()));
}

std::size_t ConnectionPool::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->map.size();
}

bool ConnectionPool::contains(std::string_view server_name) const {
  std::lock_guard lock(state_->mutex);
  return state_->map.contains(std::string(server_name));
}

std::optional<PooledEntryInfo> ConnectionPool::entry_info(std::string_view server_name) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->map.find(std::string(server_name));
  if (it == state_->map.end()) return std::nullopt;
  // A snapshot by value, valid after the lock goes. Reading it changes neither last_used nor the
  // count, so inspection does not keep an entry alive.
  return PooledEntryInfo{it->second.last_used, it->second.usage_count};
}

void ConnectionPool::age_entry_for_test(std::string_view server_name, std::chrono::seconds age) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->map.find(std::string(server_name));
  // An age of 1801 s puts an entry just used past the 1800 s idle limit for its next lookup. An
  // unknown name is ignored.
  if (it != state_->map.end()) it->second.last_used -= age;
}

bool ConnectionPool::poisoned() const {
  std::lock_guard lock(state_->mutex);
  return state_->poisoned;
}

// ---- getting a connection ----

namespace {

// What the lookup found: an error, a client, or nothing.
struct Lookup {
  // An error ends the request. With neither field set the lookup was a miss, and get_connection
  // goes on to create a connection.
  std::optional<Error> error;
  std::optional<UniversalMCPClient> client;
};

// The outcome of one creation attempt.
using Attempt = Result<UniversalMCPClient>;

}  // namespace

// The friend that reaches the private State, so that Lookup can stay local to this source. It
// stands outside the unnamed namespace because the friend declaration in pool.h refers to a struct
// of orv::connection_pool itself.
struct PoolAccess {
  // One locked step that finds the entry, drops it if it is too old, or hands out a handle.
  // Whether the client is still connected is not asked here; get_connection checks that after the
  // lock is released.
  static Lookup lookup(ConnectionPool& pool, std::string_view name) {
    auto& state = *pool.state_;
    std::optional<ConnectionPool::State::Entry> expired;  // ends after the lock
    Lookup out;
    std::unique_lock lock(state.mutex);
    if (state.poisoned) {
      out.error = Error(fmt::format("Connection pool lock poisoned: {}", kPoisonText));
      return out;
    }
    try {
      auto& map = state.map;
      debug(fmt::format("🔍 [Connection Pool] Looking for connection '{}' in pool with {} connections", name,
                        map.size()));
      auto it = map.find(std::string(name));
      if (it == map.end()) {
        debug(fmt::format("🔍 [Connection Pool] No connection '{}' found in pool - will create new one", name));
        return out;
      }
      debug(fmt::format("🔍 [Connection Pool] Found connection '{}' in pool", name));
      if (auto sid = http_session_id(it->second.client))
        debug(fmt::format("✅ [Connection Pool] Connection '{}' has session ID: {}", name, *sid));
      else
        debug(fmt::format("⚠️  [Connection Pool] Connection '{}' has no session ID", name));

      const auto now = Clock::now();
      // The keep-alive rule is asked with the lock held, and std::mutex is not recursive, so
      // should_keep_alive must not call a member that locks the pool, such as contains(). The
      // comparison is strict: an entry idle for exactly 1800 s is still reused.
      if (!ConnectionPool::should_keep_alive(pool, name) && now - it->second.last_used > pool.idle_timeout()) {
        debug(fmt::format("⏰ [Connection Pool] Connection '{}' expired, removing", name));
        expired.emplace(std::move(it->second));
        map.erase(it);
        lock.unlock();
        return out;
      }
      auto& entry = it->second;
      entry.last_used = now;
      entry.usage_count += 1;
      if (entry.client.kind() == mcp_client::ConnectionKind::Stdio) {
        // The entry stays: every caller talks to the one child.
        debug(fmt::format("✅ [Connection Pool] Taking STDIO connection '{}' from pool (usage count: {})", name,
                          entry.usage_count));
        out.client.emplace(entry.client.share());
        return out;
      }
      debug(fmt::format("✅ [Connection Pool] Returning existing connection '{}' (usage count: {})", name,
                        entry.usage_count));
      // A copy that cannot be made is returned as an error, not as a miss; the entry stays in the
      // map and the pool is not poisoned.
      auto copy = entry.client.clone();
      if (!copy) {
        out.error = copy.error();
        return out;
      }
      if (auto sid = http_session_id(*copy))
        debug(fmt::format("✅ [Connection Pool] Cloned connection '{}' has session ID: {}", name, *sid));
      else
        debug(fmt::format("⚠️  [Connection Pool] Cloned connection '{}' has NO session ID - may need "
                          "re-initialization",
                          name));
      out.client.emplace(std::move(*copy));
      return out;
    } catch (...) {
      // Anything thrown while the map was in use marks the whole pool, not just this entry. The
      // client is cleared so that the caller sees the error alone.
      state.poisoned = true;
      out.client.reset();
      out.error = Error(fmt::format("Connection pool lock poisoned: {}", kPoisonText));
      return out;
    }
  }
};

namespace {

// Builds a stdio launch from a row whose args column is JSON text. Command "node" with
// ["a.js","stdio"] gives two arguments and [] gives none. An object, null or an array holding a
// number fails as a whole, so no server starts with part of its arguments.
Result<db::MCPConnectionType> legacy_connection_type(const db::ServerLaunchRow& row) {
  nlohmann::json parsed;
  // The parser throws on malformed or empty text; that becomes an ordinary failure for the caller.
  try {
    parsed = nlohmann::json::parse(row.args);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  if (!parsed.is_array()) return fail("invalid type: expected a JSON array of texts for args");
  db::MCPConnectionType::STDIO stdio{row.command, {}};
  for (const auto& arg : parsed) {
    if (!arg.is_string()) return fail("invalid type: expected a JSON array of texts for args");
    stdio.args.push_back(arg.get<std::string>());
  }
  return db::MCPConnectionType(std::move(stdio));
}

std::string optional_id_text(const std::optional<std::int64_t>& id) {
  return id ? fmt::format("Some({})", *id) : std::string("None");
}

// The server id for the new client; never fails (an id that cannot be read
// is simply absent).
std::optional<std::int64_t> lookup_server_id(db::Database& db, std::string_view name) {
  debug(fmt::format("🔍 [Connection Pool] Looking up server_id for '{}'", name));
  std::optional<std::int64_t> id;
  // The second source of the id, shared by both fallbacks below. It sets `id` only when the row
  // exists, and `after_error` changes nothing but the log text.
  auto legacy = [&](bool after_error) {
    auto row = db.get_server(name);
    if (!row) {
      debug(fmt::format("❌ [Connection Pool] get_server_info error for '{}': {}", name, row.error().chain()));
    } else if (!*row) {
      debug(fmt::format("❌ [Connection Pool] get_server_info returned None for '{}'", name));
    } else {
      id = (*row)->id;
      debug(fmt::format("✅ [Connection Pool] Got server_id {} for '{}' from get_server_info (legacy{})", *id, name,
                        after_error ? " fallback" : ""));
    }
  };
  // The outer test tells a failed read, the inner one an absent row. Both fall back to the older
  // row, so a fault in one query does not by itself lose the id.
  auto stored = db.get_server_config(name);
  if (!stored) {
    debug(fmt::format("⚠️  [Connection Pool] get_server_with_connection_type error for '{}': {}", name,
                      stored.error().chain()));
    legacy(true);
  } else if (!*stored) {
    debug(fmt::format("⚠️  [Connection Pool] get_server_with_connection_type returned None for '{}'", name));
    legacy(false);
  } else {
    id = (*stored)->id;
    debug(fmt::format("✅ [Connection Pool] Got server_id {} for '{}' from get_server_with_connection_type", *id,
                      name));
  }
  debug(fmt::format("🔍 [Connection Pool] Final server_id for '{}': {}", name, optional_id_text(id)));
  return id;
}

// Runs the handshake where the limit can abandon it: a handshake that
// outlives its limit finishes on its own thread and drops its client there.
struct HandshakeRun {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  Status result;
  // Used by the handshake thread without the mutex. The `done` flag passes it over: before it is
  // set only that thread touches the client, afterwards only the waiter.
  std::optional<UniversalMCPClient> client;
};

// Nothing when the limit passed first; else the handshake's result with the
// client back.
std::optional<std::pair<Status, UniversalMCPClient>> handshake_within(UniversalMCPClient client,
                                                                      std::chrono::seconds limit) {
  // Owned by the waiter and the thread together. When the waiter gives up, the thread's copy keeps
  // the client alive until its handshake returns.
  auto run = std::make_shared<HandshakeRun>();
  run->client.emplace(std::move(client));
  std::thread([run] {
    Status result;
    // An exception leaving a thread function would end the process, so it is turned into a failed
    // result here.
    try {
      result = ConnectionPool::connect_and_initialize(*run->client);
    } catch (const std::exception& e) {
      result = fail(e.what());
    }
    std::lock_guard lock(run->mutex);
    run->result = std::move(result);
    run->done = true;
    run->done_cv.notify_all();
  }).detach();
  // An interactive sign-in inside the handshake waits on the person, whose
  // time does not count against the server.
  const oauth_handler::PersonAwareDeadline deadline(std::chrono::steady_clock::now() + limit);
  std::unique_lock lock(run->mutex);
  // deadline.at() is read anew on each round because a sign-in can move it while this waits.
  // Waking at an earlier deadline is a timeout only if the clock has also reached the current one;
  // otherwise the wait goes on.
  while (!run->done_cv.wait_until(lock, deadline.at(), [&] { return run->done; }))
    if (std::chrono::steady_clock::now() >= deadline.at()) return std::nullopt;
  return std::make_pair(std::move(run->result), std::move(*run->client));
}

}  // namespace

Result<UniversalMCPClient> ConnectionPool::get_connection(std::string_view server_name) {
  debug(fmt::format("🔍 [Connection Pool] Requested connection for server: '{}'", server_name));

  // A usable pooled client, or nothing (a dead one is dropped here).
  auto reuse = [&]() -> Result<std::optional<UniversalMCPClient>> {
    Lookup found = PoolAccess::lookup(*this, server_name);
    if (found.error) return fail(std::move(*found.error));
    if (!found.client) return std::optional<UniversalMCPClient>();
    // Asked outside the map's lock, on the handle that the lookup gave out.
    if (found.client->is_connected()) {
      if (is_docker_name(server_name))
        debug(fmt::format("✅ [Connection Pool] Reusing existing Docker Gateway for {}", server_name));
      return std::move(found.client);
    }
    // The dead entry is removed and reported as a miss, so the same request goes on to make the
    // replacement.
    remove_connection(server_name);
    return std::optional<UniversalMCPClient>();
  };

  auto first = reuse();
  if (!first) return fail(first.error());
  if (*first) return std::move(**first);

  // Only one caller creates; the others wait here and then find its
  // connection in the pool.
  auto gate = state_->creation_lock(server_name);
  // Held through the whole creation, including the waits between attempts. Callers for other names
  // have their own mutex and are not held up.
  std::lock_guard creating(*gate);
  auto again = reuse();
  if (!again) return fail(again.error());
  if (*again) return std::move(**again);
  return create_new_connection(server_name);
}

Result<UniversalMCPClient> ConnectionPool::create_new_connection(std::string_view name) {
  std::chrono::milliseconds wait = kFirstWait;
  // The loop ends only through the returns inside: success, an error not worth repeating, or the
  // failure of attempt index 2. The caller then gets the last attempt's own error.
  for (int attempt = 0;; ++attempt) {
    // Each attempt for a registered server reads the stored settings again, so disabling it during
    // a wait stops the next attempt.
    Attempt outcome = is_docker_name(name) ? docker_attempt(name) : server_attempt(name);
    if (outcome) return outcome;
    const Error& e = outcome.error();
    if (!is_retryable_error(e) || attempt == kAttempts - 1) return outcome;
    debug(fmt::format("⚠️  [Connection Pool] Attempt {} failed for '{}': {}, retrying in {}...", attempt + 1, name,
                      e.chain(), duration_text(wait)));
    std::this_thread::sleep_for(wait);
    wait = std::min(wait * 2, kMaxWait);
  }
}

Result<UniversalMCPClient> ConnectionPool::docker_attempt(std::string_view name) {
  debug(fmt::format("🔍 [Connection Pool] Creating new Docker Gateway connection for {}", name));
  // The name after the prefix is the gateway's server: "docker-fetch" asks for "fetch". The client
  // is built without a server id.
  db::MCPConnectionType type(
      db::MCPConnectionType::DockerGateway{{std::string(name.substr(std::string_view("docker-").size()))},
                                           "stdio",
                                           std::nullopt});
  auto client = UniversalMCPClient::new_(std::string(name), std::move(type), std::nullopt, db_);
  if (!client) return fail(client.error());
  if (auto connected = client->connect(); !connected) return fail(connected.error());
  if (auto init = client->initialize(); !init) return fail(init.error());
  if (auto note = client->send_notification(); !note) {
    if (!mcp_client::initialized_notification_refusal_tolerated(note.error().chain()))
      return fail(Error(fmt::format("Failed to send initialized notification: {}", note.error().chain()),
                        note.error().code()));
  }
  // Pooled only after the handshake, so no other caller can meet a client that is not ready. The
  // pool keeps the copy and this caller the original.
  auto copy = client->clone();
  if (!copy) return fail(copy.error());
  add_to_pool(name, std::move(*copy));
  debug(fmt::format("✅ Connected to Docker Gateway service for {}", name));
  return client;
}

Result<UniversalMCPClient> ConnectionPool::server_attempt(std::string_view name) {
  debug(fmt::format("🚀 [Connection Pool] create_new_connection called for '{}'", name));
  if (!db_) return fail(fmt::format("Server not found: {}", name));
  auto& db = *db_;

  // Only a stored false stops the attempt. A failed read or an absent value goes on to the
  // configuration, where an unknown server is reported.
  if (auto active = db.server_active(name); active && *active && !**active)
    return fail(fmt::format("Server '{}' is disabled", name));

  std::optional<db::MCPConnectionType> type;
  // A failed read and a missing configuration both leave `type` empty, which sends the attempt to
  // the older row.
  if (auto stored = db.get_server_config(name); stored && *stored) type = (*stored)->config.connection_type;
  if (!type) {
    auto row = db.get_server(name);
    if (!row) return fail(row.error());
    if (!*row) return fail(fmt::format("Server not found: {}", name));
    auto legacy = legacy_connection_type(**row);
    if (!legacy) return fail(legacy.error());
    type = std::move(*legacy);
  }
  debug(fmt::format("✅ [Connection Pool] Got connection_type for '{}'", name));
  // Noted now because `type` is moved into the client below, while the choice between share and
  // clone comes after the handshake.
  const bool stdio = std::holds_alternative<db::MCPConnectionType::STDIO>(type->value);

  std::optional<std::int64_t> id = lookup_server_id(db, name);
  auto client = UniversalMCPClient::new_(std::string(name), std::move(*type), id, db_);
  if (!client) return fail(client.error());

  const auto limit = handshake_timeout_for(name, connection_timeout_);
  // The client goes into the handshake and comes back only when that ends in time; after a timeout
  // there is nothing left here to pool.
  auto shaken = handshake_within(std::move(*client), limit);
  if (!shaken) {
    update_server_health(name, false);
    return fail(fmt::format("Connection to server {} timed out after {} seconds", name, limit.count()));
  }
  auto& [result, ready] = *shaken;
  if (!result) {
    update_server_health(name, false);
    return fail(Error(fmt::format("Failed to connect to server {}: {}", name, result.error().chain()),
                      result.error().code()));
  }
  if (stdio) {
    // The pool keeps the child for every later caller.
    add_to_pool(name, ready.share());
  } else {
    auto copy = ready.clone();
    if (!copy) return fail(copy.error());
    add_to_pool(name, std::move(*copy));
  }
  update_server_health(name, true);
  // `ready` is a structured binding into `shaken`, which a plain return would not move from.
  return std::move(ready);
}

}  // namespace orv::connection_pool
