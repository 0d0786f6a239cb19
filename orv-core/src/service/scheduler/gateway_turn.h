// The client time-out of a turn the gateway runs for us (a skill-fire, a
// heartbeat post): never shorter than the gateway's own budget for the
// turn, so the client does not give up on a turn the gateway still runs.
// Reads the environment at each call; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

namespace orv::scheduler {

// The gateway's budget B is `ms_var` in milliseconds (an unsigned integer
// after trimming, "+" allowed; else `ms_default`); cli = B / 1000, or 3600
// when B is 0. `secs_var`, when it parses the same way to v >= cli, is the
// time-out; a v below cli is refused with a warning on standard error;
// otherwise the time-out is cli + 300.
std::uint64_t gateway_turn_timeout_secs(std::string_view ms_var, std::uint64_t ms_default,
                                        std::string_view secs_var);

}  // namespace orv::scheduler
