// Counting a server's catalogue.
#include "mcp_client/capabilities.h"

#include "mcp_client/transport.h"
#include "records/mcp_catalogue.h"

namespace orv::mcp_client {

namespace {

template <typename T>
std::size_t count(const Result<std::vector<T>>& listed) {
  return listed ? listed->size() : 0;
}

}  // namespace

CapabilitySummary discover_capabilities(MCPTransport& transport) {
  CapabilitySummary summary;
  summary.tool_count = count(transport.list_tools());
  summary.prompt_count = count(transport.list_prompts());
  summary.resource_count = count(transport.list_resources());
  // The flags follow from the counts alone, not from what the server declared at initialize: a
  // server whose tool listing is empty or failed shows as not supporting tools.
  summary.supports_tools = summary.tool_count != 0;
  summary.supports_prompts = summary.prompt_count != 0;
  summary.supports_resources = summary.resource_count != 0;
  return summary;
}

}  // namespace orv::mcp_client
