// The MCP client's DEBUG lines; see debug_log.h.
#include "mcp_client/debug_log.h"

#include <cstdio>

#include "util/env.h"

namespace orv::mcp_client {

bool debug_on() { return env::get("DEBUG").has_value(); }

void debug_line(const std::string& line) {
  if (!debug_on()) return;
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace orv::mcp_client
