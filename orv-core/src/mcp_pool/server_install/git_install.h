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

#include "server_discovery/qo_md_config.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::server_install {

struct GitInstallResult {
  std::string command;
  std::vector<std::string> args;
  std::optional<std::string> reminder_message;
  // The manifest's intents, recorded once the server has started and
  // listed its tools.
  std::vector<server_discovery::IntentMapping> intents;
  // Where they came from: "orv manifest" or "orv.md".
  std::string intents_source;
};

// Whether git may be run on `address`: https, or http to a loopback host.
// Every other form (ext::, file:, ssh, a bare path, an option) is refused.
Status check_git_address(std::string_view address);

struct CloneOptions {
  // The branch to check out; the repository's default branch when absent.
  std::optional<std::string> branch{};
  // Only the last commit (a look at the repository rather than an install).
  bool shallow = false;
  // The words before git's standard error when git fails.
  std::string_view failure = "Git clone failed";
};

// Clones `address` into `target`, which must not exist or be an empty
// folder, and answers the commit checked out. Errors: the address refusal,
// the start error, the time limit's, "<failure>: {}" with git's standard
// error (invalid UTF-8 replaced).
Result<std::string> clone_repository(std::string_view address, const CloneOptions& options,
                                     const std::filesystem::path& target);

// Prints the guide for the agent that ran the install of `name` when the
// repository carries no manifest: the orv-core commands that add intents,
// rules and extractors so that requests in plain words reach the tools.
void print_configuration_guide(std::string_view name);

// Installs the repository into `servers_root`/`name` (an earlier folder of
// that name is replaced), applies its manifest (or prints the guide) and
// answers the command that starts the server. What was cloned, and what
// the manifest wrote, stays when a later step fails.
Result<GitInstallResult> install_from_git(db::Database& db, std::string_view address, std::string_view name,
                                          const std::optional<std::string>& branch,
                                          const std::filesystem::path& servers_root);

}  // namespace orv::server_install
