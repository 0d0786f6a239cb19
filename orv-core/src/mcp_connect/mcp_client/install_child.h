// How the stdio transports start a configured MCP server as a child of the
// install, so that the pooled connection and the one-shot client start it
// the same way. Reads the environment and the file system; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mcp_client/child_channel.h"

namespace orv::mcp_client {

// The launch settings of `command` with `args`: a relative command resolved under the
// install root (a bare name left to the child's PATH), the install root as
// the working folder, and the PATH of find_node. Roots, tag and hooks are
// the caller's to fill in.
ChildSpec install_child(std::string_view command, std::vector<std::string> args);

}  // namespace orv::mcp_client
