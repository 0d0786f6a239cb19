// Appending one row to `router_log` in orv-core.db: the raw insert of the
// routing layer's decision log. Thread-safe: the insert holds the Database's
// lock for its one statement.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::router_log {

// Inserts prompt_hash, context_hash, prompt_preview, decision_json, action,
// target (NULL when absent), confidence, tier, source and ts, the last
// being the current time in milliseconds since the Unix epoch (0 before
// it). Returns the database's error on failure; nothing is written then.
Status insert(db::Database& db, std::string_view prompt_hash, std::string_view context_hash,
              std::string_view prompt_preview, std::string_view decision_json,
              std::string_view action, std::optional<std::string_view> target,
              std::uint8_t confidence, std::string_view tier, std::string_view source);

// Milliseconds since the Unix epoch by the system clock; 0 when the clock
// stands before it.
std::int64_t now_millis();

}  // namespace orv::router_log
