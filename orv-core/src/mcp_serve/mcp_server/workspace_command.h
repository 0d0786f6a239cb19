// qc_workspace_run_command: one shell command in the project folder, with
// its exit code and output. Bounded: a time limit (the process group gets
// SIGTERM, then SIGKILL), and each output stream keeps its first 1 MiB.
//
// Blocks the calling thread until the command ends or is stopped. Each call
// owns its process; calls share nothing.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::mcp_server {

// Arguments: "command" (string, required), "timeout_secs" (integer, clamped
// to 1..600, default 120). Answers the text "exit_code: {}\nstdout:\n{}\n
// stderr:\n{}"; a command that runs out of time answers 124 and a stderr
// line "timed out after {}s; the command was stopped".
Result<nlohmann::json> tool_workspace_run_command(const nlohmann::json& arguments);

}  // namespace orv::mcp_server
