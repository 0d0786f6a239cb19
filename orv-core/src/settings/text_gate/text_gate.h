// The phone gate: before a process that works for the person's phone
// conversation runs an MCP tool, it asks a gate service on this computer
// whether the call may run. Every failure refuses the call. Each check reads
// the environment afresh and keeps no state; safe from any thread that may
// block.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orv::text_gate {

// The conversation scope the gate applies to.
inline constexpr std::string_view kPhoneScope = "workbench:channel:relay";

inline constexpr std::string_view kCannotCheckRefusal =
    "Phone security: this computer could not check the request with your phone settings, so it was not run. "
    "Do not retry.";
inline constexpr std::string_view kNotLocalRefusal =
    "Phone security: the gate must be on this computer, so the request was not run.";

// "Phone security: not run (gate answered <status>). Do not retry."
std::string gate_said_no_refusal(long status);

struct NoGate {};
struct GateRefusal {
  std::string text;
};
struct GateTarget {
  std::string url;  // the loopback URL to contact, as rebuilt by the host check
  std::string token;
};
using GateConfig = std::variant<NoGate, GateRefusal, GateTarget>;

// No gate unless `scope` is exactly the phone scope; the cannot-check refusal
// when the URL or token is unset or empty; the not-local refusal unless the
// URL is http(s) on 127.0.0.1, localhost or ::1; else the target.
GateConfig phone_gate_config(std::optional<std::string_view> scope, std::optional<std::string_view> url,
                             std::optional<std::string_view> token);

// Asks the gate at `target` about one tool call; nothing when it allows the
// call, else the refusal text to report. Blocks for at most `timeout`.
std::optional<std::string> ask_phone_gate(const GateTarget& target, std::string_view server, std::string_view tool,
                                          std::string_view args, std::chrono::milliseconds timeout);

// The whole check from `ORV_CONVERSATION_SCOPE`, `ORV_PHONE_GATE_URL` and
// `ORV_PHONE_GATE_TOKEN`: nothing means the call may run. `args` is the JSON
// text of the call's arguments. Waits up to 30 seconds for the gate.
std::optional<std::string> check_phone_gate(std::string_view server, std::string_view tool, std::string_view args);

}  // namespace orv::text_gate
