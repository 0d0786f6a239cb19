// The `call` verb and the tool-call step; see call.h.
#include "cli/servers/call.h"

#include <fmt/format.h>

namespace orv::cli::servers {

// Both names go in as given, so server "files" and tool "read" produce a notice that names
// files::read.
std::string skip_text(std::string_view server, std::string_view tool) {
  return fmt::format(
      "(Skipped: {}::{} was already executed moments ago — duplicate suppressed by the idempotency guard.)", server,
      tool);
}

// Wraps the skip_text notice in a tool result whose "content" array holds a single text item. The
// nested braces matter: nlohmann::json turns a braced list of pairs that each start with a string
// into an object.
nlohmann::json skip_result(std::string_view server, std::string_view tool) {
  return nlohmann::json{{"content", nlohmann::json::array({{{"type", "text"}, {"text", skip_text(server, tool)}}})}};
}

Result<StepOutcome> call_tool_step(const CallRoad&, std::string_view, std::string_view, nlohmann::json) {
  return fail("the tool-call step is not available in this build");
}

Status call_tool(const CallRoad&, std::string_view, std::string_view, std::string_view,
                 const std::optional<std::string>&) {
  return fail("the call command is not available in this build");
}

}  // namespace orv::cli::servers
