// The MCP client's diagnostics on standard error: the DEBUG lines, shown
// only while DEBUG is set (to anything), and lines written whole. Thread-safe
// as the C library's stderr and write(2) are.
#pragma once

#include <string>

namespace orv::mcp_client {

// Whether DEBUG is set in this process's environment.
bool debug_on();

// Writes `line` and a line feed to standard error when DEBUG is set.
void debug_line(const std::string& line);

// Writes `line` and a line feed with one write(2) where the system takes it
// whole, so lines of a reader thread and the caller's thread never mix.
// Write errors are ignored.
void stderr_line(std::string line);

}  // namespace orv::mcp_client
