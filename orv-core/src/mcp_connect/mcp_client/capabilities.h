// What a connected server offers, as counts: the `capabilities` command of
// the server commands prints them with the three "supports" flags.
#pragma once

#include <cstddef>

namespace orv::mcp_client {

class MCPTransport;

struct CapabilitySummary {
  std::size_t tool_count = 0;
  std::size_t prompt_count = 0;
  std::size_t resource_count = 0;
  bool supports_tools = false;
  bool supports_prompts = false;
  bool supports_resources = false;
  friend bool operator==(const CapabilitySummary&, const CapabilitySummary&) = default;
};

// Lists the tools, then the prompts, then the resources of a connected
// transport and counts them. A listing that fails counts as empty (its
// error is dropped), so this never fails.
CapabilitySummary discover_capabilities(MCPTransport& transport);

}  // namespace orv::mcp_client
