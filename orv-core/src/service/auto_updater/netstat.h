// Reading the process that holds a TCP port out of the text that Windows'
// `netstat -ano -p tcp` prints, for the updater, which must stop that
// process before it replaces a binary. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace orv::auto_updater {

// The process ids of the lines of `netstat_output` (split at "\n", a "\r"
// before it removed) that hold `port_pattern` (":<port> ", built by the
// caller) and, upper-cased, "LISTENING", in line order. A line's id is its
// last white-space-separated field read as a signed 32-bit decimal; a line
// whose last field is no such number gives none.
std::vector<std::int32_t> listening_pids(std::string_view netstat_output,
                                         std::string_view port_pattern);

}  // namespace orv::auto_updater
