// The MCP client's DEBUG lines; see debug_log.h.
#include "mcp_client/debug_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "util/env.h"

namespace orv::mcp_client {

// Puts diagnostic lines on standard error, either through C stdio while DEBUG is set or straight
// through write(2).
bool debug_on() { return env::get("DEBUG").has_value(); }

void debug_line(const std::string& line) {
  if (!debug_on()) return;
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void stderr_line(std::string line) {
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    // Interrupted by a signal before any byte went out: try the same rest again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // After a short write, go on with what is left.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace orv::mcp_client
