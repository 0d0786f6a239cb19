// The browser gate of outside tool calls: the chrome-devtools tools that run
// script in a page, send files, or hand back bodies, headers or console
// output are refused before they reach the server, unless a developer opens
// the gate with ORV_CHROME_DEVTOOLS_UNGATED.
//
// Stateless; thread-safe (the environment is read on each call).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::tool_call {

// The refusal text for a chrome-devtools tool that runs script in the
// browser, sends files or returns bodies, headers or console output;
// nothing when the call may go on. ORV_CHROME_DEVTOOLS_UNGATED opens it.
std::optional<std::string> browser_gate_refusal(std::string_view server_name,
                                                std::string_view tool_name);

}  // namespace orv::tool_call
