// One get_cpu_info call on a freshly started server.
#include "mcp_server/probe_cpu_info.h"

#include "mcp_client/one_shot.h"
#include "util/json_instances.h"

namespace orv::mcp_server {

Result<nlohmann::json> probe_cpu_info(std::string_view command, const std::vector<std::string>& args) {
  auto client = mcp_client::spawn_stdio_server(command, args);
  if (!client) return std::unexpected(std::move(client.error()));
  // The client goes out of scope on both paths, which ends the child.
  return mcp_client::call_tool(*client, "get_cpu_info", nlohmann::json::object());
}

}  // namespace orv::mcp_server
