// The `context` command: the block a coding assistant's hook injects into a
// session or a prompt. Three modes: the workspace bootstrap alone (session
// start), the memories alone with pointers to the workspace files (a light
// per-prompt mode), and the full block (bootstrap, presence and the
// memories that match the prompt). Memories come only from memory.db.
//
// Runs on the command's thread; the one lasting effect is the first-use
// index fill of the full mode.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::brain {
struct Presence;
}

namespace orv::cli::context {

struct ContextRequest {
  std::optional<std::string> prompt;  // --prompt
  bool base_only = false;
  bool memories_only = false;
  bool read_stdin = false;  // --stdin: the prompt comes from the hook's JSON
  bool json = false;        // {"additional_context": …} instead of the text
};

// The presence lines, joined by line feeds, no trailing one: "- Directory: "
// always, then "- Branch: ", "- Project: ", "- Activity: " when known.
std::string location_lines(const brain::Presence& presence);

// "## Context" and two line feeds.
std::string new_block();

// The prompt of the request after the standard-input step: the "prompt"
// string of `input` when it parses as JSON and has one; none when it parses
// without one; the --prompt value when it does not parse.
std::optional<std::string> prompt_from_input(const std::optional<std::string>& given, const std::string& input);

// The answer's text: the block, or with `json` the compact JSON object
// holding it; an error when the block cannot be written as JSON.
Result<std::string> answer_text(const std::string& block, bool json);

// Runs the command and prints its answer. `memory` is memory.db opened
// read-only, or null when it could not be opened (then there are no
// memories); `memory_db_path` is where a first-use sync of the full mode
// opens it read-write for that sync alone. Errors of the presence, the
// rendering and the search are the command's.
Status run(const ContextRequest& request, std::shared_ptr<db::Database> memory,
           const std::filesystem::path& memory_db_path);

// The session-start answer: the workspace block and the presence, without
// memories; an error when either fails.
Result<std::string> base_block();

}  // namespace orv::cli::context
