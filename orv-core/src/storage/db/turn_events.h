// The turn event log (`turn_events`, `turn_event_blobs`) and the lanes of
// turn receipts (`turn_receipts.lanes`): the records their operations on
// Database return. The operations themselves are declared in db/database.h.
//
// A batch of one turn is written in one write transaction: all of it or
// none, and no other process slips a "turn/end" of the same turn in between
// the check and the insert.
#pragma once

#include <cstdint>

#include "records/turn_event_rows.h"

namespace orv::db {

// What retention did: events whose payload it cleared, events it deleted.
struct PrunedTurnLog {
  std::uint64_t payloads_cleared = 0;
  std::uint64_t events_deleted = 0;

  friend bool operator==(const PrunedTurnLog&, const PrunedTurnLog&) = default;
};

// Whether a turn belongs to a guest, as far as the log can tell. Callers
// treat kCannotTell as a guest's turn: a failed check must never let a
// guest's text be stored.
enum class GuestTurn : int {
  kNo = 0,
  kYes = 1,
  kCannotTell = 2,
};

// Events older than this many days are deleted whatever the payload window.
inline constexpr int kTurnEventRowDays = 90;

}  // namespace orv::db
