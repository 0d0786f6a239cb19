// The router's decision cache in orv-core.db (`router_cache`): one row per
// cache key holding a decision's JSON, the provider that made it, when it
// was stored and how often it answered since. Rows are never deleted; a
// key written again replaces its row but keeps its hit count.
//
// Thread-safe: each operation holds the Database's lock for its statement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::db {

class Database;

struct RouterCacheRow {
  std::string decision_json;
  std::string model;
  friend bool operator==(const RouterCacheRow&, const RouterCacheRow&) = default;
};

// The row of `cache_key`; none when there is none and on every failure
// (a cache read that fails is a miss).
std::optional<RouterCacheRow> router_cache_get(Database& db, std::string_view cache_key);

// Inserts or replaces the row of `cache_key` with created_at = now (Unix
// milliseconds); hit_count is carried over from the row replaced, 0 for a
// new key.
Status router_cache_put(Database& db, std::string_view cache_key, std::string_view prompt_hash,
                        std::string_view context_hash, std::string_view decision_json,
                        std::string_view model);

// Adds 1 to the hit_count of the row of `cache_key` (no row: nothing changes).
Status router_cache_hit(Database& db, std::string_view cache_key);

}  // namespace orv::db
