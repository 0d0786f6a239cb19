// One MCP tool call in a child process: the program's own `call` command
// with the server, the tool and the arguments as separate arguments (no
// shell, so no value of the arguments is ever read as a command). The wait
// is bounded (ORV_AUTOMATION_CALL_TIMEOUT_SECS unless the caller gives its
// own limit); past it the child's process group gets SIGTERM, then SIGKILL
// after 2 s. Blocking; reentrant.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::net {
struct HttpPolicy;
}

namespace orv::mcp_call {

// ORV_AUTOMATION_CALL_TIMEOUT_SECS: a whole number of seconds above 0,
// else 300.
std::uint64_t call_timeout_secs();

// Runs `<program> call <server> <tool> <args_json>` in `cwd` with standard
// input from /dev/null. Exit 0 gives the whole standard output (invalid
// UTF-8 replaced, untrimmed). A non-zero exit fails with "exit {code}:
// {message}"; a start failure with the system's error; the limit with
// "timed out after {n}s".
Result<std::string> call_tool_via_cli(const std::filesystem::path& program,
                                      const std::filesystem::path& cwd, std::string_view server,
                                      std::string_view tool, std::string_view args_json);

// How one call runs: its time limit in seconds (call_timeout_secs() when
// unset) and the variables removed from the child's environment.
struct ToolCallOptions {
  std::optional<std::uint64_t> time_limit_secs;
  std::vector<std::string> unset_env;
};

// What one call left behind: the exit (with the signal that ended the child,
// 0 when it exited by itself), both streams as the child wrote them, and
// whether the limit ended it.
struct ToolCallRun {
  int exit_code = 0;
  int signal = 0;
  bool success = false;
  bool timed_out = false;
  std::uint64_t limit_secs = 0;
  std::string out;
  std::string err;
};

// Runs the call as call_tool_via_cli does and hands back what it left; fails
// only when the child cannot be started or waited for (the system's error).
Result<ToolCallRun> run_tool_call(const std::filesystem::path& program,
                                  const std::filesystem::path& cwd, std::string_view server,
                                  std::string_view tool, std::string_view args_json,
                                  const ToolCallOptions& options = {});

// The policy of a request whose own could not be used: default settings and
// a 30-second overall time-out.
net::HttpPolicy default_http_client();

}  // namespace orv::mcp_call
