// Working out how to start a server cloned from a git repository: Python
// entry files and packages first, then Node.js (package.json's "main" and
// start script, the usual entry files, TypeScript run through tsx), then a
// built Rust program. It reads only what lies inside the server folder: a
// file used as an entry must be a regular file (no symbolic link) whose
// resolved path stays inside the folder; any other name is passed over with
// a line. Progress lines go to standard output; nothing is run or written.
#pragma once

#include <filesystem>

#include "server_install/launch.h"
#include "util/error.h"

namespace orv::server_install {

// The launch command of the server in `folder` (a path as the installer
// names it, e.g. "./MCP-servers/x"), or an error listing start commands
// worth trying by hand.
Result<LaunchCommand> detect_server_command(const std::filesystem::path& folder);

}  // namespace orv::server_install
