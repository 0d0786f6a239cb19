// The receipts pass: the ledger's disputed facts (corrected at least twice)
// as open loops of kind "disputed_fact" in orv-core.db, one per fact, and
// settled once the fact has left the disputed queue. It only asks: no fact
// is demoted, hidden or deleted, and loops of other kinds are never touched.
//
// Not for two threads at once (the daemon's step runs one pass at a time).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::use_ledger {

struct QueueEntry;

struct ReceiptCounts {
  std::int64_t opened = 0;
  std::int64_t settled = 0;
  friend bool operator==(const ReceiptCounts&, const ReceiptCounts&) = default;
};

inline constexpr std::string_view kDisputedFactKind = "disputed_fact";

// The loop's ref: {"chunk_id", "corrected", "injected", "what"} in that
// order, compact; "what" quotes the first 90 characters of the fact.
std::string disputed_ref(const QueueEntry& fact);

// Brings the open "disputed_fact" loops in `core` in line with `disputed`
// at `now`: a loop opened for each fact without one, and the open loops of
// facts no longer listed settled. A fact whose open loop cannot be looked
// up is left for the next pass (it is neither opened nor settled).
Result<ReceiptCounts> sync_disputed(db::Database& core, std::span<const QueueEntry> disputed,
                                    std::string_view now);

// The disputed queue of `memory` synced into `core` at the current time.
Result<ReceiptCounts> receipts_pass(db::Database& memory, db::Database& core);

}  // namespace orv::use_ledger
