// `mem queues`, `mem use` and `mem recall-bench`: what the use ledger knows
// about injected facts, printed for a person or as JSON, and the answer of
// the recall bench that this build does not have.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <span>
#include <string_view>

#include "util/error.h"

namespace orv::use_ledger {
struct QueueEntry;
struct QueuesReport;
struct ChunkUse;
}  // namespace orv::use_ledger

namespace orv::cli::mem {

// An empty line, "{title} ({count}) — {subtitle}", then "  (none)" or one
// line for each of the first 20 entries: the id cut to 12 characters, the
// counts in columns of 3, 3 and 2, and the first 70 characters of the text.
void print_queue_section(std::string_view title, std::string_view subtitle,
                         std::span<const use_ledger::QueueEntry> entries, std::ostream& out);

// Both sections, load-bearing first, and the closing line.
void print_queues(const use_ledger::QueuesReport& report, std::ostream& out);

// The fact's lines (first and last only when both are known), or the
// "never injected since the ledger started" sentence when it has no rows.
void print_chunk_use(const use_ledger::ChunkUse& use, std::ostream& out);

// Opens memory.db at `memory_db` read-write, reads the queues and prints
// them (`json`: the report's JSON).
Status queues(const std::filesystem::path& memory_db, bool json, std::ostream& out);

// Opens memory.db at `memory_db` read-write, reads the record of
// `chunk_id` and prints it (`json`: the record's JSON).
Status chunk_use(const std::filesystem::path& memory_db, std::string_view chunk_id, bool json,
                 std::ostream& out);

// Opens memory.db read-only (its failure is the error; the handle is not
// used) and says that the bench is not implemented; succeeds either way.
Status recall_bench(const std::filesystem::path& memory_db, bool json, std::ostream& out);

}  // namespace orv::cli::mem
