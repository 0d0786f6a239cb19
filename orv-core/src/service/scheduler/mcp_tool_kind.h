// The MCP tool kind: one tool of one server called through the program's
// own `call` command as a bounded child, graded, and its result optionally
// posted to a URL the payload names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "process/bounded_run.h"
#include "util/error.h"

namespace orv::scheduler {

struct McpToolPayload {
  std::string server;
  std::string tool;
  std::string args_json = "{}";
  std::optional<std::string> notify_on_result;
};
McpToolPayload read_mcp_tool_payload(std::string_view payload);

// What one call produced, for the work log and the notification.
struct McpCallResult {
  bool success = false;
  std::string message;
  std::string result;
  std::optional<std::int64_t> output_chars;
};
// The call result of a finished wait (`ran`), or of a failed start or a
// time-out (`error`, as "timed out after {n}s").
McpCallResult mcp_call_result(std::string_view server, std::string_view tool,
                              const Result<process::BoundedOutput>& ran);

// The text of the result notification.
std::string mcp_notify_text(std::string_view task, std::string_view server,
                            std::string_view tool, const McpCallResult& call);

}  // namespace orv::scheduler
