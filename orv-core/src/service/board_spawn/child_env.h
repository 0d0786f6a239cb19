// The environments of the programs the board starts. A worker gets an
// allow-listed environment (worker_environment); the one-shot Claude call and
// the `call` children get this process's environment less orv's own secrets
// (child_env_changes).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "process/spawn.h"

namespace orv::board::spawn {

// orv's own secrets: the account tokens withheld from every child, the
// dispatcher's ORV_BOARD_WRITE_TOKEN and any ORV_* name whose words mark a
// secret (util::is_secret_name).
bool is_orv_secret(std::string_view name);

// Removals (process::EnvChange without value) of every variable of this
// process's environment that is one of orv's own secrets; applied over a copy
// of this process's environment they leave it less those.
std::vector<process::EnvChange> child_env_changes();

// Whether a variable of the dispatcher's environment passes on to a worker:
// PATH, HOME, USER, LOGNAME, SHELL, LANG, LC_*, TZ, TMPDIR, TERM, the proxy
// variables (http_proxy, https_proxy, ftp_proxy, all_proxy, no_proxy in
// either case), CLAUDE_*, the names listed in `extra` (ORV_BOARD_WORKER_ENV),
// ANTHROPIC_API_KEY only with `use_api_key`; never one of orv's secrets.
bool worker_env_allowed(std::string_view name, const std::vector<std::string>& extra, bool use_api_key);

// The names of ORV_BOARD_WORKER_ENV: comma-separated, each trimmed, empty
// ones dropped.
std::vector<std::string> worker_env_extra_names();

// A worker's whole environment as "NAME=value" entries, sorted by name: the
// allowed variables of `inherited` (read with ORV_BOARD_WORKER_ENV and
// ORV_BOARD_USE_API_KEY of this process), then `board` set over them.
std::vector<std::string> worker_environment(const std::map<std::string, std::string>& inherited,
                                            const std::vector<std::pair<std::string, std::string>>& board);

// This process's environment as a map.
std::map<std::string, std::string> current_environment();

}  // namespace orv::board::spawn
