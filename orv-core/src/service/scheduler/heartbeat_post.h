// The heartbeat's two posts to the gateway's "/chat/heartbeat" endpoint in
// conversation "orv-heartbeat": the briefing turn, whose answer carries the
// assistant's reply, and the idle pulse, whose answer is not looked at.
// Both block the calling thread; each builds its own client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::scheduler {

// The heartbeat post's client time-out in seconds: the gateway's turn budget
// ORV_GATEWAY_HEARTBEAT_CLI_TIMEOUT_MS (240000 ms by default) plus 300 s,
// or ORV_HEARTBEAT_TIMEOUT_SECS when it is not below that budget.
std::uint64_t heartbeat_timeout_secs();

// The JSON body of a briefing turn.
std::string heartbeat_body(std::string_view prompt, std::uint32_t max_tokens,
                           std::uint32_t max_tool_rounds, std::int64_t run_count);

// Posts the prompt and returns the answer's string `response` (empty when
// it has none). Errors, shown by their outermost message: "heartbeat POST to
// gateway failed" (no answer; the transport error as cause), "gateway
// returned {code phrase}: {body}", "failed to parse gateway heartbeat
// response" (the parse error as cause), or the client's own text when the
// request cannot be built.
Result<std::string> post_heartbeat(std::string_view base_url,
                                   const std::optional<std::string>& secret,
                                   std::string_view prompt, std::uint32_t max_tokens,
                                   std::uint32_t max_tool_rounds, std::int64_t run_count);

// Posts the idle-pulse text within 10 s and drops whatever comes back.
void post_heartbeat_pulse(std::string_view text, std::string_view base_url,
                          const std::optional<std::string>& secret);

}  // namespace orv::scheduler
