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
#include <string>
#include <string_view>

namespace orv::db {

using OpenLoop = nlohmann::json;

// The lane's cursor over the turn event log and its grader's counters.
struct CommitmentLaneState {
  std::int64_t last_event_id = 0;
  std::int64_t turns_seen = 0;
  std::int64_t calls = 0;

  friend bool operator==(const CommitmentLaneState&, const CommitmentLaneState&) = default;
};

// The SQL condition "the loop's ref has a top-level member named by the
// parameter `key_param` whose value equals the text bound to `value_param`"
// (parameters written as "?2"). Member names are compared with the names
// themselves, never read as a JSON path, so a key holding dots or brackets
// selects nothing else; the value compares by SQL equality, so a JSON number
// 12 is not the text "12". A ref that is not JSON matches nothing. Shared by
// every count and close of open loops by reference.
std::string ref_member_equals_sql(std::string_view key_param, std::string_view value_param);

}  // namespace orv::db
