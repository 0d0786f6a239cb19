// The assistant clients this system can attach its MCP server to, where
// their configuration files live, and which of them have this system's
// entry ("orv", or the "memory-orv" item of the DeepSeek Harness patch
// list). Reads the environment and the files afresh on each call; no state.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::mcp_install {

// One known client: id, label, configuration path pattern and the key under
// which its JSON file lists MCP servers (none: the YAML patch list of dsh).
struct KnownClient {
  std::string_view id;
  std::string_view label;
  std::string_view config_path;
  std::optional<std::string_view> servers_key;
};

// claude-desktop, cursor, claude-code, vscode, dsh, in that order.
std::span<const KnownClient> known_clients();

// Where one client stands.
struct ClientStatus {
  std::string id;
  std::string label;
  std::filesystem::path config_path;  // expanded
  bool config_exists = false;
  bool attached = false;
  std::optional<std::string> transport;  // "http" or "stdio" when attached
  friend bool operator==(const ClientStatus&, const ClientStatus&) = default;
};

// A path pattern made a path: "~/" + rest is under the home folder;
// "$NAME/rest" under the variable's value (untrimmed, when it is set and not
// blank; for DSH_HOME, else ~/.dsh; any other unset name leaves the pattern
// as written); other patterns as written (relative to the working folder).
std::filesystem::path expand_config_path(std::string_view pattern);

// A client's JSON configuration: an empty object for a missing or blank
// file; "cannot read {}" or "{} is not valid JSON — refusing to overwrite
// it. Fix or move it, then re-run." over the underlying failure.
Result<nlohmann::json> read_client_config(const std::filesystem::path& path);

// True when the dsh patch file reads and parses and one of its "insert"
// lists holds an item whose "id" is "memory-orv".
bool patch_has_entry(const std::filesystem::path& path);

// One status row per known client, in table order. Unreadable or broken
// configurations count as empty; never fails.
std::vector<ClientStatus> detect_clients();

}  // namespace orv::mcp_install
