// The extraction-health loop: watches the core database's extraction queue
// and files "extraction-health" findings for a backlog that grew three days
// running ("queue:backlog"), a typical wait far above last week's
// ("queue:lag") and a queue where work waits while nothing has moved for an
// hour ("queue:stalled"). It only reads the queue; findings go through the
// findings store. Runs on the worker's blocking thread inside one loops pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loops/finding.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::sqlite {
class Connection;
}

namespace orv::loops::extraction_health {

inline constexpr std::string_view kLoopName = "extraction-health";

// The queue's numbers of one pass; each field bears its evidence key.
struct ExtractionHealthSnapshot {
  std::optional<double> p50_24h_s;                      // typical wait, last 24 hours
  std::optional<double> p50_7d_s;                       // typical wait, last 7 days
  std::optional<std::int64_t> minutes_since_transition; // since the latest change of any row
  std::int64_t pending = 0;
  std::int64_t pending_24h = 0;  // rows that were waiting 24 hours ago
  std::int64_t pending_48h = 0;
  std::int64_t pending_72h = 0;
  std::int64_t oldest_pending_min = 0;
  std::int64_t excluded_imports = 0;  // pending rows queued by bulk imports
  friend bool operator==(const ExtractionHealthSnapshot&,
                         const ExtractionHealthSnapshot&) = default;
};

// One pass: gathers the snapshot under one hold of the database's lock,
// writes the findings it raises and resolves ("auto") the loop's findings
// no longer raised. The number of findings the store accepted, 0 to 3;
// never fails (a rejected finding is printed on standard error as
// "[extraction-health] finding rejected: …").
std::uint64_t run(db::Database& core, std::string_view bucket);

// The snapshot, each statement falling back as the snapshot's fields say.
ExtractionHealthSnapshot gather(db::Database& core);

// The findings the snapshot raises, in the order backlog, lag, stalled.
// Pure.
std::vector<LoopFinding> build_findings(const ExtractionHealthSnapshot& snapshot,
                                        std::string_view bucket);

// The single integer of a COUNT(*) statement without parameters.
Result<std::int64_t> count_rows(sqlite::Connection& conn, std::string_view sql);
// Rows created at least `hours` ago whose latest change came after that
// moment (rows that were waiting then); 0 on any error.
std::int64_t pending_as_of(sqlite::Connection& conn, std::int64_t hours);
// The typical enqueue-to-done seconds of the rows done within `window` (an
// SQLite modifier such as "-24 hours"); none without rows or on any error.
std::optional<double> typical_wait_secs(sqlite::Connection& conn, std::string_view window);

// Durations for the details, never singular: "89 seconds", "1 minutes",
// "1 hours"; and "89 minutes", "1 hours", "2 days". Pure.
std::string seconds_phrase(double seconds);
std::string minutes_phrase(std::int64_t minutes);

}  // namespace orv::loops::extraction_health
