// The Node.js package programs on the install's own runtime; see
// node_programs.h.
#include "server_install/node_programs.h"

#include "mcp_client/find_node.h"
#include "project/project_root.h"

namespace orv::server_install {

process::SpawnOptions node_program(std::string_view program) {
  process::SpawnOptions options;
  options.argv.emplace_back(program);
  // The result is a complete PATH value, not the path of a node file: with the runtime in
  // /opt/x/.node and PATH=/usr/bin it is "/opt/x/.node:/usr/bin". Without a result no variable is
  // added and the child inherits PATH.
  if (auto path = mcp_client::find_node(project::resolve_install_root())) {
    options.env.push_back({"PATH", std::move(*path)});
  }
  return options;
}

process::SpawnOptions npm_command() { return node_program("npm"); }

process::SpawnOptions npx_command() { return node_program("npx"); }

std::vector<std::string> npx_args(std::string_view package) {
  return {"--yes", std::string(package)};
}

}  // namespace orv::server_install
