// Installing a server from a git repository: the address check, a fresh
// clone made by the git program under the install time limit, the lines
// that say what was cloned and what will run, `npm install` for a Node.js
// server and the start-command detection. git runs with only https allowed
// (plain http only to a loopback host), no terminal prompt, no submodules
// and symbolic links checked out as plain files, the address after "--".
// Lines go to standard output while it works.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::server_install {

struct GitInstallResult {
  std::string command;
  std::vector<std::string> args;
  std::optional<std::string> reminder_message;
};

// Whether git may be run on `address`: https, or http to a loopback host.
// Every other form (ext::, file:, ssh, a bare path, an option) is refused.
Status check_git_address(std::string_view address);

// Clones `address` (optionally `branch`) into `target`, which must not
// exist, and answers the commit checked out. Errors: the address refusal,
// the start error, the time limit's, "Git clone failed: {}" with git's
// standard error.
Result<std::string> clone_repository(std::string_view address,
                                     const std::optional<std::string>& branch,
                                     const std::filesystem::path& target);

// Installs the repository into `servers_root`/`name` (an earlier folder of
// that name is replaced) and answers the command that starts the server.
// What was cloned stays on disk when a later step fails.
Result<GitInstallResult> install_from_git(std::string_view address, std::string_view name,
                                          const std::optional<std::string>& branch,
                                          const std::filesystem::path& servers_root);

}  // namespace orv::server_install
