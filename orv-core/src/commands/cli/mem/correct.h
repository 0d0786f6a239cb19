// `mem correct`: fixes a false fact without deleting history. The right fact
// is stored as `mem store` stores it; the chunks that held the wrong one
// (found by text before the store, or named by id) are superseded by the
// new chunk, so recall hides them while they stay restorable. Imported and
// captured losers are deleted outright and their lines stripped from the
// memory files before the deletion commits, so no sync brings them back
// and nothing is reported that was not done.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace orv::cli::mem {

struct CorrectRequest {
  std::string right;               // the positional RIGHT
  std::vector<std::string> wrong;  // --wrong, repeated
  std::optional<std::string> chunk_id;
  std::optional<std::string> tag;
  bool json = false;
};

// Refusals, before anything is written: "right (corrected fact) is empty";
// "mem correct refused: right text is tool-fiction" (after the guard's JSON
// on `out` with `json`); "--chunk-id is empty"; "--wrong too short (min 8
// chars) — refusing a broad supersede" (no --wrong, or one under 8 bytes
// trimmed); nothing matched ("no matching wrong chunk found — ...", JSON
// first with `json`). Otherwise stores the right fact under `workspace`,
// supersedes the matches in memory.db at `memory_db` and prints
// "corrected: stored winner ..." or its JSON on `out`.
Status correct(const std::filesystem::path& memory_db, const CorrectRequest& request,
               const std::filesystem::path& workspace, std::ostream& out, std::ostream& err);

}  // namespace orv::cli::mem
