// Recording one message's extraction answer: close statements become close
// reports on the open commitment they name (the loop stays open), and each
// confident, new commitment becomes an open loop of kind "commitment",
// written in one transaction with its reminder task. Runs on the lane's
// thread; each write is its own statement or transaction under the
// database's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "commitments/extraction.h"
#include "commitments/patterns.h"
#include "commitments/report.h"
#include "user_time/zone.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::commitments {

// One user message of the turn event log as the lane reads it.
struct LaneMessage {
  std::int64_t id = 0;
  std::string turn_id;
  std::string conversation_id;
  std::string source;
  std::string at;  // naive UTC "%Y-%m-%d %H:%M:%S"
  std::optional<std::string> payload;
};

// An open commitment a close statement may name: its id and normalised what.
struct CloseTarget {
  std::int64_t loop_id = 0;
  std::string what;
  friend bool operator==(const CloseTarget&, const CloseTarget&) = default;
};

// The open commitments (as listed) whose id is an integer and whose
// normalised ref.what is longer than 5 bytes, in listing order.
std::vector<CloseTarget> open_commitment_whats(std::span<const nlohmann::json> loops);

// What one run keeps between messages: the instant and zone of the run, the
// keys of the open commitments and of those stored so far, the close
// targets, and the report the counts go to.
struct RecordRun {
  db::Database& db;
  user_time::UtcDateTime now;
  const user_time::UserZone& zone;
  CommitmentCycleReport& report;
  std::vector<KeyPair> open_keys;
  std::vector<KeyPair> stored_keys;
  std::vector<CloseTarget> close_targets;
};

// Records the answer for `message`. Only a failed open-loop insert is an
// error (its context "open_loops_insert"); the items stored before it stay.
Status record_answer(RecordRun& run, const LaneMessage& message,
                     std::span<const ExtractedCommitment> commitments,
                     std::span<const Close> closes);

}  // namespace orv::commitments
