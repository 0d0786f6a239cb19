// Open loops (`open_loops`): the unfinished things tracked outside memory
// (commitments, parked questions, blocked verifiers, disputed facts), and the
// commitments lane's one-row state (`commitment_lane_state`). The
// operations are declared in db/database.h.
//
// A loop is a JSON object of its ten columns (see decode_open_loop in
// db/rows_core.h); its "ref" and "snoozes" are rewritten in one write
// transaction each, so two processes snoozing one loop keep both entries.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

namespace orv::db {

using OpenLoop = nlohmann::json;

// The lane's cursor over the turn event log and its grader's counters.
struct CommitmentLaneState {
  std::int64_t last_event_id = 0;
  std::int64_t turns_seen = 0;
  std::int64_t calls = 0;

  friend bool operator==(const CommitmentLaneState&, const CommitmentLaneState&) = default;
};

}  // namespace orv::db
