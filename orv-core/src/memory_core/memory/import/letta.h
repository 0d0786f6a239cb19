// Importing a Letta agent file (`.af`, JSON): every memory block in it, at
// any depth, becomes one import bullet in "memory/imports/letta/blocks.md".
// Blocking, on the calling thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "memory/import/import_file.h"
#include "memory/import/import_report.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::import {

struct LettaBlock {
  std::string label;  // may be empty
  std::string value;  // untrimmed
  friend bool operator==(const LettaBlock&, const LettaBlock&) = default;
};

// Appends, depth-first, a block for every object with a "value" string that
// is not blank ("label" when it is a string, else empty); array elements in
// order, object members by ascending name, objects walked whether or not
// they gave a block. The walk keeps its own stack: nesting depth costs heap,
// not call stack.
void collect_letta_blocks(const nlohmann::json& value, std::vector<LettaBlock>& out);

// Imports the agent file at `path`. Errors: ".af file does not exist:
// {path}" (as given), the size limit's error, "read {path}" and "parse .af
// JSON at {path}" (canonical), a failing job row or write. A real run starts
// and finishes its job row; a dry run leaves no row and no file.
Result<ImportReport> import_letta(db::Database& db, const std::filesystem::path& root,
                                  const std::filesystem::path& path, bool dry_run,
                                  const ImportWriteSeams& seams = {});

}  // namespace orv::memory::import
