// The read side of the fact groups and the records of the dedup commands:
// the listed groups, the full scan's counters and the class backfill of
// hidden chunks (memory/hidden_classes.h), each with its JSON form (keys in
// the order declared here).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::fact_groups {

// One listed group: its canonical and its members, each [chunk id, scope].
struct FactGroupView {
  std::string group_id;
  std::string canonical_text;   // "(chunk gone)" when no chunk has the id
  std::string canonical_scope;  // "?" when the chunk is gone or its scope is NULL
  std::vector<std::pair<std::string, std::string>> members;  // scope "?" as above
  friend bool operator==(const FactGroupView&, const FactGroupView&) = default;
};

// The counters of one full near-duplicate scan.
struct FactGroupScanReport {
  std::uint64_t chunks = 0;
  std::uint64_t pairs_over_cosine = 0;
  std::uint64_t pairs_passing_overlap = 0;
  std::uint64_t groups = 0;
  std::uint64_t demoted = 0;
  std::uint64_t value_conflicts_queued = 0;
  std::uint64_t skipped_ephemeral = 0;
  std::uint64_t skipped_fixture = 0;
  std::uint64_t skipped_scan_doc = 0;
  friend bool operator==(const FactGroupScanReport&, const FactGroupScanReport&) = default;
};

// What the class backfill found among hidden chunks without a class, and
// how many rows it wrote.
struct ClassBackfillReport {
  bool dry_run = false;
  std::uint64_t duplicate = 0;
  std::uint64_t replaced = 0;
  std::uint64_t wrong = 0;
  std::uint64_t no_group_row = 0;  // hidden without a member row: no reason to go by
  std::uint64_t written = 0;       // 0 in a dry run
  friend bool operator==(const ClassBackfillReport&, const ClassBackfillReport&) = default;
};

nlohmann::ordered_json to_json(const FactGroupView& view);
nlohmann::ordered_json to_json(const FactGroupScanReport& report);
nlohmann::ordered_json to_json(const ClassBackfillReport& report);

// At most `n` groups, largest first. Reads eight member rows per requested
// group (ordered by group id) before gathering them, so a listing can hold
// fewer than `n` groups and the last group read can lack members. Groups
// of every reason are listed. Holds the lock for the whole call.
Result<std::vector<FactGroupView>> list_fact_groups(db::Database& db, std::size_t n);

}  // namespace orv::memory::fact_groups
