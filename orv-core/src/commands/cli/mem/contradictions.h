// `mem contradictions`: the hand control of the cross-source contradiction
// queue — scan, judge, list and resolve — each run on memory.db and turned
// into the text to print (lines, or one compact JSON line, ending in a line
// feed). Nothing is printed here: the caller prints the text once the
// operation has returned, so a failing operation leaves standard output
// empty.
//
// Blocks on the database and, for scan and judge, on the LLM calls made
// inside those operations; keeps no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands/mem_groups.h"
#include "util/error.h"

namespace orv::memory::contradictions {
struct ContradictionReport;
struct ContradictionRow;
}  // namespace orv::memory::contradictions

namespace orv::cli::mem {

// The sub-command's output; `memory_db` is opened with Database::new_memory
// (its failure is the error). Scan and judge read memory.toml, taking the
// defaults when it does not load.
Result<std::string> contradictions(const std::filesystem::path& memory_db,
                                   const cmd::MemContradictionsCommand& command);

// The judge's settled-without-a-call-to-keep count: judged minus the
// supersessions, confirmations and errors, never below 0.
std::uint64_t dismissed_count(const memory::contradictions::ContradictionReport& report);

// The printed forms, exposed for their tests.
std::string contradictions_scan_text(const memory::contradictions::ContradictionReport& report);
std::string contradictions_judge_text(const memory::contradictions::ContradictionReport& report,
                                      std::int64_t swept, std::int64_t waiting);
// The report's keys with "candidate_backlog" and "swept_open", sorted, one line.
Result<std::string> contradictions_judge_json(const memory::contradictions::ContradictionReport& report,
                                              std::int64_t swept, std::int64_t waiting);
std::string contradictions_list_text(const std::vector<memory::contradictions::ContradictionRow>& rows, bool all);

}  // namespace orv::cli::mem
