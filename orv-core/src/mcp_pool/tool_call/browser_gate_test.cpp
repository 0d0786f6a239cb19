// The browser gate on the names and environment values it reads.
#include "tool_call/browser_gate.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace orv::tool_call {
namespace {

using orv::testing::EnvGuard;

// Builds the whole expected message with its own copy of the fixed wording, so a change to the
// text in browser_gate_refusal must be made here too.
std::string refusal(std::string_view tool, std::string_view reason) {
  return "refused: `chrome-devtools` `" + std::string(tool) +
         "` is blocked by orv's browser gate \u2014 it " + std::string(reason) +
         ". Browser errands go through Doverav Idaze, which gates every action. A developer "
         "driving this server by hand can opt out with ORV_CHROME_DEVTOOLS_UNGATED=1 in the "
         "environment or .env.";
}

TEST(BrowserGate, RefusesTheGatedToolsOfChromeDevtoolsOnly) {
  EnvGuard env;
  // Cleared first, because an opening value inherited from the developer's shell would turn every
  // expected refusal into a pass.
  env.set("ORV_CHROME_DEVTOOLS_UNGATED", nullptr);
  const std::string console = "returns page console output, which carries tokens and page data";
  struct Case {
    const char* server;
    const char* tool;
    // Empty when the call is to go on.
    std::optional<std::string> want;
  };
  // The first case mixes case and adds spaces on both names, yet expects the plain table name in
  // the text. The last three pass for different reasons: a tool not in the table, a server name
  // that merely begins like the gated one, and an unrelated server.
  const Case cases[] = {
      {" Chrome-DevTools ", "EVALUATE_SCRIPT ",
       refusal("evaluate_script",
               "runs arbitrary JavaScript in the page \u2014 it can click \"Place order\" without a "
               "click, or read cookies and localStorage")},
      {"chrome-devtools", "upload_file", refusal("upload_file", "sends a file from this computer to a website")},
      {"chrome-devtools", "get_network_request",
       refusal("get_network_request", "returns request/response bodies and auth headers")},
      {"chrome-devtools", "list_network_requests",
       refusal("list_network_requests",
               "lists requests whose bodies and auth headers the next call can read")},
      {"chrome-devtools", "get_console_message", refusal("get_console_message", console)},
      {"chrome-devtools", "list_console_messages", refusal("list_console_messages", console)},
      {"chrome-devtools", "take_screenshot", std::nullopt},
      {"chrome-devtools-2", "evaluate_script", std::nullopt},
      {"other", "evaluate_script", std::nullopt},
  };
  // Compares the full text, so each tool must come with its own reason and not just any refusal.
  for (const auto& c : cases)
    EXPECT_EQ(browser_gate_refusal(c.server, c.tool), c.want) << c.server << "/" << c.tool;

  // Each of the four accepted words once, some with capitals or spaces to show that the value is
  // trimmed and lowered before it is compared.
  for (const char* open : {" TRUE ", "Yes", "1", "on"}) {
    env.set("ORV_CHROME_DEVTOOLS_UNGATED", open);
    EXPECT_EQ(browser_gate_refusal("chrome-devtools", "evaluate_script"), std::nullopt) << open;
  }
  // Setting the variable is not enough: a value outside the four words, even one like "enabled",
  // keeps the gate closed.
  for (const char* closed : {"2", "enabled", "", "off"}) {
    env.set("ORV_CHROME_DEVTOOLS_UNGATED", closed);
    EXPECT_NE(browser_gate_refusal("chrome-devtools", "evaluate_script"), std::nullopt) << closed;
  }
}

}  // namespace
}  // namespace orv::tool_call
