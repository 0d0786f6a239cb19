// How this system starts the Node.js package programs ("npm", "npx") on its
// own behalf: the install's own `.node` folder leads the child's PATH when it
// holds a `node`, so a machine without Node.js on PATH still runs them on the
// bundled runtime. Pure apart from reading the install root, the file system
// and PATH; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "process/spawn.h"

namespace orv::server_install {

// A command for `program` (looked up on the child's PATH), not yet started:
// argv holds the program alone; when the install root (project's
// resolve_install_root) has `.node/node`, PATH is set to that folder followed
// by this process's PATH (mcp_client::find_node), else the environment is
// inherited unchanged. The caller appends arguments, sets streams and a
// working folder, and runs it.
process::SpawnOptions node_program(std::string_view program);

// node_program("npm").
process::SpawnOptions npm_command();

// node_program("npx").
process::SpawnOptions npx_command();

// The arguments that run an npm package through npx without a prompt:
// "--yes" and `package` (an identifier, or "identifier@version").
std::vector<std::string> npx_args(std::string_view package);

}  // namespace orv::server_install
