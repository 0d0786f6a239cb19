// `mem classify-hidden`: the command front of the hidden-fact
// classification (memory/hidden_classes.h): the run or its undo on
// memory.db, and their text and JSON answers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>

#include "util/error.h"

namespace orv::memory::fact_groups {
struct ClassBackfillReport;
}

namespace orv::cli::mem {

// "{classified|dry run:} hidden note(s) by class — duplicate …, replaced …,
// wrong … (stays hidden), no group row … (stays hidden)" and, unless a dry
// run, the "wrote {} row(s); …" line; each line ended.
std::string classify_hidden_text(const memory::fact_groups::ClassBackfillReport& report);
// The report as one compact JSON line, members in the record's order.
std::string classify_hidden_json(const memory::fact_groups::ClassBackfillReport& report);

// "cleared the class and date on {} note(s) …", or {"cleared","ok","undo"}.
std::string classify_undo_text(std::uint64_t cleared);
std::string classify_undo_json(std::uint64_t cleared);

// Opens memory.db at `memory_db` read-write, runs the undo (`undo`) or the
// classification (writing unless `dry_run`) and prints its answer on `out`.
// An open or database failure is the error; nothing is printed then.
Status classify_hidden_command(const std::filesystem::path& memory_db, bool dry_run, bool undo, bool json,
                               std::ostream& out);

}  // namespace orv::cli::mem
