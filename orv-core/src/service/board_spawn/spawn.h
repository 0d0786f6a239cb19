// Starting one Claude command-line worker for a claimed task: its log file,
// system prompt, command line, tool flags, MCP configuration and environment.
// The worker leads a session of its own and runs on after the caller exits;
// nothing waits for it here.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_records.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::board::spawn {

// The MCP servers a worker may get, in order: each is the folder
// MCP-servers/<name> of the project root (entry dist/index.js) and its key
// in the configuration.
inline constexpr std::array<std::string_view, 10> kWorkerMcpServers = {
    "orv-board", "orv-channels", "orv-script-executor", "orv-enhanced-thinking", "orv-session-manager",
    "context7",  "uml-mcp",      "gmail",               "slack",                 "youtube-transcript"};

struct SpawnRequest {
  Task task;                              // id, tenant_id, assignee, skills_json, workspace are read
  std::filesystem::path workspace;        // from resolve_workspace
  std::string model;                      // "--model"
  std::string guidance;                   // ends the appended system prompt
  std::string prompt;                     // the initial prompt
  std::filesystem::path log_path;         // the worker's standard output and error (0600)
  std::filesystem::path project_root;
  std::optional<std::string> write_token; // required: a start without one fails
  db::Database* core_db = nullptr;        // the pinned skills' files (may be null)
  // The board file the dispatcher opened, passed as ORV_BOARD_DB; empty
  // gives <project_root>/board.db.
  std::filesystem::path board_db;
};

// Where the worker's MCP configuration goes: <workspace>/.mcp.json for a
// scratch task; <root>/.orv/board/mcp/<id>.json for a worktree or dir: task,
// whose folder keeps its own .mcp.json.
std::filesystem::path worker_mcp_config_path(const SpawnRequest& request);

// Writes the worker MCP configuration (one member per installed server of
// kWorkerMcpServers) to `config_path` and returns that path; nothing when no
// server is installed or the write fails (then one "[board::spawn] could not
// write worker mcp config: …" line on standard error).
std::optional<std::filesystem::path> write_worker_mcp_config(const std::filesystem::path& project_root,
                                                             const std::filesystem::path& config_path);

// The system prompt: the board-worker prompt, "\n\n---\n\n" and `guidance`;
// `guidance` alone when that prompt is empty.
std::string worker_system_prompt(const std::filesystem::path& project_root, std::string_view guidance);

// The board variables of a worker, in order: ORV_BOARD_TASK, ORV_TURN_ID,
// ORV_BOARD_WORKSPACE, ORV_BOARD_DB, ORV_PROFILE, ORV_TENANT,
// ORV_PROJECT_PATH, ORV_GATEWAY_URL, ORV_BOARD_WRITE_TOKEN (with a token).
std::vector<std::pair<std::string, std::string>> worker_board_variables(const SpawnRequest& request);

// The command line after the program: "-p", "--model", model,
// "--output-format", "stream-json", "--verbose", the permission words,
// "--append-system-prompt", the system prompt, the prompt, the tool words,
// then "--mcp-config" and `mcp_config` when given.
std::vector<std::string> worker_arguments(const SpawnRequest& request, const std::string& system_prompt,
                                          const std::optional<std::filesystem::path>& mcp_config);

// Starts the worker and returns its pid. Fails with the not-found message
// when the program is not available, "spawn_worker: no write token for
// <id>" without a token, "create log <path>" over the file-system error, or
// "spawn claude CLI worker" over the system's error. With
// ORV_BOARD_WORKER_SKIP_PERMISSIONS on, warns on standard error at each
// start.
Result<std::uint32_t> spawn_worker(const SpawnRequest& request);

}  // namespace orv::board::spawn
