// The staleness loop: important preferences, decisions and facts about the
// person that nothing has confirmed for long, read from memory.db, become
// "info" findings asking whether they still hold (the five oldest per
// pass). The finding builder is pure; `run` reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "loops/finding.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::loops {

// One stale fact as the watch hands it over.
struct StaleFact {
  std::string chunk_id;
  std::string text;
  std::string tag;  // the chunk's chunk_tag
  std::int64_t age_days = 0;
  std::int64_t importance = 0;
  friend bool operator==(const StaleFact&, const StaleFact&) = default;
};

// The words and horizon of one tag (compared exactly): DECISION "decision"
// 270, IDENTITY "fact about you" 365, PREF "preference" 180, DEPENDENCY
// "belief" 90; any other tag "belief" without a horizon.
struct FactClass {
  std::string_view word;
  std::optional<std::int64_t> horizon_days;
};
FactClass fact_class(std::string_view tag);

// Appends one "staleness" finding per fact, in order, to `out` while
// `wanted` is above zero, counting it down by one per finding. `bucket` is
// the findings' bucket.
void add_staleness_findings(std::span<const StaleFact> facts, std::string_view bucket,
                            std::size_t& wanted, std::vector<LoopFinding>& out);

}  // namespace orv::loops

namespace orv::loops::staleness {

// The facts of `tag` older than `threshold_days` (fractional age), not
// pinned, archived or invalidated, importance (NULL as 0) at least 6; the
// oldest first, at most 50.
Result<std::vector<StaleFact>> stale_candidates(db::Database& memory, std::string_view tag,
                                                std::int64_t threshold_days);

// The findings of the first five of `sorted` with `today` as their bucket.
std::vector<LoopFinding> build_findings(std::span<const StaleFact> sorted, std::string_view today);

// One pass: candidates of PREF (180 days), DECISION (270) and IDENTITY
// (365), oldest first (then importance, then id), the five oldest upserted,
// the loop's other live findings resolved "auto". The number written;
// never fails (failures go to standard error or are dropped).
std::uint64_t run(db::Database& core, db::Database& memory, std::string_view today);

}  // namespace orv::loops::staleness
