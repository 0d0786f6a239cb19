// The pre-flight's reads of the core database (scheduler failures in the
// work log) and of the gateway's own database (counts, the latest chat
// messages, the last heartbeat reply). Each is one prepared statement run
// once under the database's lock; callers decide what a failure shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::scheduler {

// Up to five scheduler work-log messages holding "error" or "fail", newest
// first.
Result<std::vector<std::string>> recent_scheduler_failures(db::Database& core);

// COUNT(*) of gateway_conversations and of gateway_messages.
Result<std::int64_t> count_gateway_conversations(db::Database& gateway);
Result<std::int64_t> count_all_gateway_messages(db::Database& gateway);

struct GatewayMessageLine {
  std::string role;
  std::string content;  // its first 200 characters
  std::string conversation_id;
};
// The five latest messages outside "orv-heartbeat", newest first. A row
// that does not read as three texts fails the whole read.
Result<std::vector<GatewayMessageLine>> recent_gateway_messages(db::Database& gateway);

// The latest assistant message of "orv-heartbeat"; none without one.
Result<std::optional<std::string>> last_heartbeat_reply(db::Database& gateway);

}  // namespace orv::scheduler
