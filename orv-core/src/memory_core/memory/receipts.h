// Removal receipts: one row in `memory_removal_receipts` of memory.db for
// every deletion of memory rows (when, which command, how many rows), so the
// flows report can tell user removals from automatic re-index removals.
//
// Not synchronised: each call runs on a connection the caller already holds
// (inside Database::with, and inside the caller's transaction when it has
// one). A receipt that cannot be written is dropped: the removal it
// describes has already happened and stands.
#pragma once

#include <cstdint>
#include <string_view>

#include "sqlite/sqlite.h"
#include "util/error.h"

namespace orv::memory::receipts {

// The command text of a removal by a re-index, before its reason.
inline constexpr std::string_view kReindexPrefix = "re-index: ";

// Leaves one receipt of `rows` rows for `command` ("mem unpin", "mem scan
// --remove", ...), creating the table and its index when missing. Writes
// nothing for 0 rows; never fails.
void record_receipt(sqlite::Connection& c, std::string_view command, std::int64_t rows);

// record_receipt that reports a failure, for a removal that must not
// commit without its receipt.
Status write_receipt(sqlite::Connection& c, std::string_view command, std::int64_t rows);

// record_receipt with the command "re-index: " + `reason` ("source file
// edited", "source file gone", "path un-indexed").
void record_removal(sqlite::Connection& c, std::string_view reason, std::int64_t rows);

}  // namespace orv::memory::receipts
