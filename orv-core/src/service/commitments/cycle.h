// One run of the commitments lane: chase overdue commitments, read the user
// messages of the turn event log written since the lane's cursor, filter
// them cheaply, send the rest to the extraction call, record the answers
// and advance the cursor (which never moves back). The first run ever only
// sets the cursor to the log's end. Synchronous; one run at a time per
// project (see one_shot.h for the lock).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commitments/record.h"
#include "commitments/report.h"
#include "user_time/zone.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::config::memory_config {
struct MemoryConfig;
}

namespace orv::commitments {

// What a run needs besides the database.
struct LaneInputs {
  user_time::UtcDateTime now;  // the one present instant of the whole run
  user_time::UserZone zone;
  std::int64_t limit = 200;    // most user messages read
  const config::memory_config::MemoryConfig& config;
  std::optional<std::string> speaker;  // first word of the display name
};

Result<CommitmentCycleReport> run_lane(db::Database& db, const LaneInputs& in);

// The next user messages after `cursor`, in id order, at most `limit`.
Result<std::vector<LaneMessage>> user_messages_after(db::Database& db, std::int64_t cursor,
                                                     std::int64_t limit);

// Moves the cursor up to `cursor` (never down), adds the counts and stamps
// `now_text` as the last cycle.
Status advance_commitment_lane(db::Database& db, std::int64_t cursor, std::int64_t turns,
                               std::int64_t calls, std::string_view now_text);

// True when `at` parses and is less than 24 hours before `now`.
bool within_retry_window(std::string_view at, user_time::UtcDateTime now);

// Whether a message passes every cheap filter and goes to extraction;
// `from_coding` lets prompts that came through the assistant hook in.
bool passes_filters(const LaneMessage& message, bool from_coding);

}  // namespace orv::commitments
