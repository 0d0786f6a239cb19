/*
 * Decides from a server name, a tool name and one environment variable whether a tool call is
 * refused, and builds the refusal text. The checks run from broad to narrow: another server passes
 * at once, then an open gate lets everything through, and only then is the tool looked up in a
 * fixed table. An empty result means the call may go on.
 */
#include "tool_call/browser_gate.h"

#include <array>
#include <cstdlib>

#include "util/text.h"

namespace orv::tool_call {
namespace {

struct GatedTool {
  std::string_view name;
  std::string_view reason;
};

constexpr std::string_view kConsoleReason =
    "returns page console output, which carries tokens and page data";
// Names must be lower case here, since the caller's tool name is lowered before the comparison. A
// tool not in the table is let through, so a new risky one has to be added by hand.
constexpr std::array<GatedTool, 6> kGatedTools = {{
    {"evaluate_script",
     "runs arbitrary JavaScript in the page \u2014 it can click \"Place order\" without a click, or "
     "read cookies and localStorage"},
    {"upload_file", "sends a file from this computer to a website"},
    {"get_network_request", "returns request/response bodies and auth headers"},
    {"list_network_requests", "lists requests whose bodies and auth headers the next call can read"},
    {"get_console_message", kConsoleReason},
    {"list_console_messages", kConsoleReason},
}};

}  // namespace

std::optional<std::string> browser_gate_refusal(std::string_view server_name,
                                                std::string_view tool_name) {
  // Trimmed and lowered, then compared whole: " Chrome-DevTools " is gated, "chrome-devtools-2" is
  // not.
  if (util::ascii_lower(util::trim(server_name)) != "chrome-devtools") return std::nullopt;
  if (const char* raw = std::getenv("ORV_CHROME_DEVTOOLS_UNGATED")) {
    std::string_view value(raw);
    // A value that is not valid UTF-8 is passed over, which leaves the gate closed.
    if (util::is_valid_utf8(value)) {
      const std::string word = util::ascii_lower(util::trim(value));
      if (word == "1" || word == "on" || word == "yes" || word == "true") return std::nullopt;
    }
  }
  const std::string tool = util::ascii_lower(util::trim(tool_name));
  for (const auto& gated : kGatedTools) {
    if (tool != gated.name) continue;
    std::string text = "refused: `chrome-devtools` `";
    // Uses the table's spelling, so "EVALUATE_SCRIPT " is reported as `evaluate_script`.
    text += gated.name;
    text += "` is blocked by orv's browser gate \u2014 it ";
    text += gated.reason;
    text +=
        ". Browser errands go through Doverav Idaze, which gates every action. A developer driving "
        "this server by hand can opt out with ORV_CHROME_DEVTOOLS_UNGATED=1 in the environment or "
        ".env.";
    return text;
  }
  return std::nullopt;
}

}  // namespace orv::tool_call
