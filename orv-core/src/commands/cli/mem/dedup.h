// `mem dedup`: the hand control of the near-duplicate fact groups — scan,
// repair, list and clear — each run on memory.db and turned into the text
// to print (lines, or one compact JSON line, ending in a line feed).
// Nothing is printed here: the caller prints the text once the operation
// has returned, so a failing operation leaves no partial output.
//
// Blocks on the database; keeps no state.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands/mem_groups.h"
#include "util/error.h"

namespace orv::memory::fact_groups {
struct DedupSwap;
struct FactGroupScanReport;
struct FactGroupView;
}  // namespace orv::memory::fact_groups

namespace orv::cli::mem {

// The sub-command's output; `memory_db` is opened with Database::new_memory
// (its failure is the error).
Result<std::string> dedup(const std::filesystem::path& memory_db, const cmd::MemDedupCommand& command);

// The printed forms, exposed for their tests.
std::string dedup_scan_text(const memory::fact_groups::FactGroupScanReport& report);
std::string dedup_repair_text(const std::vector<memory::fact_groups::DedupSwap>& swaps, bool applied);
// {"applied","pairs","swapped"}, one line.
Result<std::string> dedup_repair_json(const std::vector<memory::fact_groups::DedupSwap>& swaps, bool applied);
std::string dedup_list_text(const std::vector<memory::fact_groups::FactGroupView>& groups);
// {"groups":[{"canonical_scope","canonical_text","group_id","members"}]}, one line.
Result<std::string> dedup_list_json(const std::vector<memory::fact_groups::FactGroupView>& groups);

}  // namespace orv::cli::mem
