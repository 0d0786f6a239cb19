// How long the worker gives one request before it answers it with its
// timeout reply. One rule, read by the worker's dispatcher and by the
// client, which waits that long plus a margin when its caller names no
// limit of its own. Pure; reads ORV_BRAIN_MAX_DEADLINE_MS.
#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace orv::worker {

// "brain": the caller's budget ("timeout_ms", else "deadline_ms", as a
// non-negative integer, plus 500 ms; 15500 ms without one) capped by
// ORV_BRAIN_MAX_DEADLINE_MS (at least 20000 ms; 120000 ms when unset or
// not a number). Every other verb: 110 s.
std::chrono::milliseconds dispatch_limit(std::string_view verb, const nlohmann::json* args);

// The limit of a whole request line as the worker reads it: its "cmd" and
// "args"; a line that is not JSON is a request for the empty verb.
std::chrono::milliseconds dispatch_limit_of_line(std::string_view line);

}  // namespace orv::worker
