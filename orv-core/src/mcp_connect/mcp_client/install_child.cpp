// The launch settings of a configured MCP server; see install_child.h.
#include "mcp_client/install_child.h"

#include <utility>

#include "mcp_client/find_node.h"
#include "project/command_path.h"
#include "project/project_root.h"

namespace orv::mcp_client {

ChildSpec install_child(std::string_view command, std::vector<std::string> args) {
  const auto root = project::resolve_install_root();
  ChildSpec spec;
  spec.program = project::resolve_relative_path(command, root).string();
  spec.args = std::move(args);
  spec.cwd = root;
  spec.path = find_node(root);
  return spec;
}

}  // namespace orv::mcp_client
