// Counting the assistant sessions running in print mode, read from the
// process table without starting a shell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv::scheduler {

// Whether one command line (its arguments joined by spaces) names a print
// mode session: it holds "claude -p".
bool is_print_session(const std::vector<std::string>& cmdline);

// The number of running processes, this one excepted, whose command line
// holds "claude -p".
std::uint32_t count_claude_sessions();

}  // namespace orv::scheduler
