// The MCP client's diagnostics, shown only while DEBUG is set (to anything):
// one line at a time on standard error, flushed at once. Thread-safe as
// the C library's stderr is.
#pragma once

#include <string>

namespace orv::mcp_client {

// Whether DEBUG is set in this process's environment.
bool debug_on();

// Writes `line` and a line feed to standard error when DEBUG is set.
void debug_line(const std::string& line);

}  // namespace orv::mcp_client
