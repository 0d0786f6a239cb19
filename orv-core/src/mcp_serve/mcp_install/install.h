// Attaching a client to orv's MCP server: writing the `orv` entry into its
// configuration (merged with what is there, backed up first), removing it,
// and the text that shows both entry forms for any other client. An HTTP
// entry carries a token minted for that client alone; the project files of
// Claude Code and VS Code, often committed, get a reference to an
// environment variable instead, with the token in .orv/mcp-tokens/.
//
// Keeps no state; each call runs on the calling thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp_install/clients.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::mcp_install {

// The known client of exactly this name (case-sensitive), or none.
const KnownClient* client_target(std::string_view name);

// One object per status: "attached", "config_exists", "id", "label",
// "path", "transport" (null when not attached).
nlohmann::json target_rows_json(const std::vector<ClientStatus>& statuses);

// Where a client whose configuration must not hold the token finds it.
struct TokenFile {
  std::filesystem::path relative;  // ".orv/mcp-tokens/<client>.token"
  std::string variable;            // "ORV_MCP_TOKEN_<CLIENT>"
};

// The token reference of a client whose configuration is a project file,
// or none for the user-level files (which hold the token, mode 0600).
std::optional<TokenFile> token_file_of(const KnownClient& target);

struct InstallRequest {
  std::filesystem::path working;  // backups and token files
  std::filesystem::path project;  // named by the stdio entry; the dsh item's "cwd"
  std::string profile;            // as typed
  bool http = false;
  std::uint16_t port = 8787;
  db::Database* db = nullptr;     // needed when `http` is set
  std::string vault;
  std::optional<std::int64_t> rate_limit;
};

struct InstallOutcome {
  std::filesystem::path config;
  std::optional<std::filesystem::path> backup;
  bool existed = false;
  std::optional<TokenFile> token_file;  // set when the token went there
};

// Writes the entry. The file is read and backed up and its shape checked
// before a token is minted, so a refused file leaves the client's previous
// token working.
Result<InstallOutcome> install(const KnownClient& target, const InstallRequest& request);

// Removes the entry: the changed file, or none when there was nothing to
// remove. The client's registry row stays.
Result<std::optional<std::filesystem::path>> uninstall(const KnownClient& target,
                                                       const std::filesystem::path& working);

// Mints a token for `client_id` and returns both entry forms as text; the
// stdio one names `project`.
Result<std::string> print_config(db::Database& db, std::string_view profile, std::uint16_t port,
                                 std::string_view vault, std::string_view client_id,
                                 std::string_view label, std::optional<std::int64_t> rate_limit,
                                 const std::filesystem::path& project);

}  // namespace orv::mcp_install
