// The skill files that shape a board worker: the board-worker SKILL.md under
// the project root (its body opens the worker's system prompt, its front
// matter gives a tool policy) and the SKILL.md of each skill a task pins,
// whose front matter adds to that policy; and the permission and tool words
// of the worker's command line.
//
// Nothing here fails its caller: unreadable or malformed inputs give empty
// results. The board-worker prompt and policy are read once per process
// (thread-safe one-time initialisation); the rest works on the caller's data.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_records.h"

namespace orv::db {
class Database;
}

namespace orv::board::spawn {

// The tool policy of one SKILL.md front matter.
struct ToolPolicyFrontmatter {
  std::vector<std::string> allowed_tools;     // "allowed-tools" or "allowed_tools"
  std::vector<std::string> disallowed_tools;  // "disallowed-tools" or "disallowed_tools"

  friend bool operator==(const ToolPolicyFrontmatter&, const ToolPolicyFrontmatter&) = default;
};

// The board server's tools, always allowed so a worker can close its task.
inline constexpr std::string_view kBoardServerTools = "mcp__orv-board";

// The board-worker skill file, relative to the project root.
inline constexpr std::string_view kBoardWorkerSkillPath = "skills/board-worker/SKILL.md";

// The policy of the text's front matter: a YAML mapping between a leading
// "---" and the first "\n---" after it. Anything unreadable (no front
// matter, bad YAML, a non-sequence value, a key given in both spellings)
// gives the empty policy.
ToolPolicyFrontmatter parse_tool_policy(std::string_view text);

// The body after a "---\n" ... "\n---\n" front matter, without leading white
// space; without front matter the text without leading white space; with an
// unclosed one the whole input unchanged.
std::string strip_front_matter(std::string_view text);

// The board-worker file's policy and body, each read once per process from
// the root of the first call that asks (later roots get the same values).
// A failed read gives the empty policy, and the empty prompt with one
// "[spawn] board-worker SKILL.md not found at …" line on standard error.
const ToolPolicyFrontmatter& board_worker_policy(const std::filesystem::path& project_root);
const std::string& board_worker_prompt(const std::filesystem::path& project_root);

// The same two values read afresh from the file (what the process-wide ones
// hold); the prompt's read writes its warning at each failure.
ToolPolicyFrontmatter read_board_worker_policy(const std::filesystem::path& project_root);
std::string read_board_worker_prompt(const std::filesystem::path& project_root);

// `first` as it is, then each name of `second` not already in the result
// (exact byte comparison).
std::vector<std::string> merge_unique(const std::vector<std::string>& first,
                                      const std::vector<std::string>& second);

// The worker's policy: the board-worker policy merged with the policies of
// the task's pinned skills (skills_json, looked up in the core database's
// skill registry; null `core` pins nothing). Pinned files are read afresh.
ToolPolicyFrontmatter worker_tool_policy(const Task& task, const std::filesystem::path& project_root,
                                         db::Database* core);
// The same over a board-worker policy given by the caller.
ToolPolicyFrontmatter worker_tool_policy(const ToolPolicyFrontmatter& board_policy, const Task& task,
                                         const std::filesystem::path& project_root, db::Database* core);

// Whether ORV_BOARD_WORKER_SKIP_PERMISSIONS asks to skip the permission
// checks (the boolean switch reading; off by default). Read at each call.
bool skip_permissions_requested();

// The permission words: "--permission-mode", "acceptEdits"; with
// `skip_permissions` "--dangerously-skip-permissions" instead.
std::vector<std::string> permission_flags(bool skip_permissions);

// The worker's permission and tool words: permission_flags, then
// "--allowed-tools" with the allowed names and kBoardServerTools (once),
// then "--disallowed-tools" with the disallowed names when there are any.
std::vector<std::string> tool_flags(const ToolPolicyFrontmatter& policy, bool skip_permissions);
// The same with skip_permissions_requested().
std::vector<std::string> tool_flags(const ToolPolicyFrontmatter& policy);

}  // namespace orv::board::spawn
