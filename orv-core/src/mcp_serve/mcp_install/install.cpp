// Install, uninstall and the printed configuration of the JSON clients; the
// dsh patch list is in dsh_patch.cpp.
#include "mcp_install/install.h"

#include <sys/stat.h>

#include <system_error>

#include <fmt/format.h>

#include "assistant_clients/registry.h"
#include "mcp_install/config_files.h"
#include "mcp_install/dsh_patch.h"
#include "mcp_install/entries.h"
#include "project/state_folder.h"
#include "util/errctx.h"
#include "util/json_instances.h"
#include "util/private_dir.h"
#include "util/text.h"

namespace orv::mcp_install {
namespace {

namespace fs = std::filesystem;

// Merges the orv entry into a client's JSON file, takes it out again, or prints it for pasting.
// Installing runs read, backup, shape check, token, entry, write in that order, so a refusal comes
// before the client's file is changed. A client without a servers_key is handed to the dsh
// functions instead. Nothing is kept between calls: the parsed file is edited in memory and
// written back whole. The existence check follows symbolic links, so a link to a missing target
// counts as no file.
bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string pretty(const nlohmann::json& value) { return value.dump(2) + "\n"; }

Status create_parent(const fs::path& path) {
  // A bare name such as ".mcp.json" has no parent, and create_directories must not be asked for an
  // empty path.
  if (!path.has_parent_path()) return {};
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(ec.message());
  return {};
}

// The token goes to <working>/.orv/mcp-tokens/<client>.token, owner only.
Status write_token_file(const fs::path& working, const TokenFile& file, std::string_view token) {
  const fs::path path = working / file.relative;
  // The state folder comes first because the token folder lies inside it; each failure is reported
  // against the token file, the path the caller asked for.
  if (auto err = project::create_state_folder(working); err)
    return fail(Error(err.message()).context(errctx::cannot_write(path)));
  if (auto err = util::create_private_dir(working / ".orv" / "mcp-tokens"); err)
    return fail(Error(err.message()).context(errctx::cannot_write(path)));
  if (auto written = write_config_file(path, std::string(token) + "\n", 0600); !written)
    return fail(written.error().context(errctx::cannot_write(path)));
  return {};
}

}  // namespace

// The pointer refers to the element in the known_clients() list, so the caller must not free it.
const KnownClient* client_target(std::string_view name) {
  for (const KnownClient& client : known_clients())
    if (client.id == name) return &client;
  return nullptr;
}

nlohmann::json target_rows_json(const std::vector<ClientStatus>& statuses) {
  nlohmann::json rows = nlohmann::json::array();
  for (const ClientStatus& s : statuses)
    rows.push_back({{"id", s.id},
                    {"label", s.label},
                    {"path", util::path_text(s.config_path)},
                    {"config_exists", s.config_exists},
                    {"attached", s.attached},
                    {"transport", s.transport ? nlohmann::json(*s.transport) : nlohmann::json()}});
  return rows;
}

std::optional<TokenFile> token_file_of(const KnownClient& target) {
  if (target.id != "claude-code" && target.id != "vscode") return std::nullopt;
  // "claude-code" gives ORV_MCP_TOKEN_CLAUDE_CODE: the hyphen becomes an underscore because a
  // shell variable name can't hold one.
  std::string variable = "ORV_MCP_TOKEN_";
  for (char c : target.id) variable.push_back(c == '-' ? '_' : static_cast<char>(std::toupper(c)));
  return TokenFile{fs::path(".orv/mcp-tokens") / (std::string(target.id) + ".token"), variable};
}

Result<InstallOutcome> install(const KnownClient& target, const InstallRequest& request) {
  if (!target.servers_key) {
    if (request.http) return fail("dsh takes a stdio entry only \u2014 drop --http");
    return install_dsh(target, request);
  }
  InstallOutcome outcome;
  outcome.config = expand_config_path(target.config_path);
  const fs::path& path = outcome.config;
  auto config = read_client_config(path);
  if (!config) return fail(config.error());
  auto backup = backup_config(path, request.working);
  if (!backup) return fail(backup.error());
  outcome.backup = *backup;

  if (!config->is_object())
    return fail(fmt::format("{} does not contain a JSON object", util::path_text(path)));
  const std::string key(*target.servers_key);
  // operator[] adds a null member when the key is missing, so a missing key and a stored null both
  // become an empty object on the next line. The object check above must come first, since
  // operator[] with a key throws on an array or a string.
  nlohmann::json& servers = (*config)[key];
  if (servers.is_null()) servers = nlohmann::json::object();
  if (!servers.is_object())
    return fail(fmt::format("{} has a non-object '{}'", util::path_text(path), key));

  nlohmann::json entry;
  // Stays empty unless the configuration will hold the token itself; an existing file then keeps
  // the mode it has.
  std::optional<unsigned> mode;
  if (request.http) {
    if (request.db == nullptr) return fail("the core database is needed to register an HTTP client");
    auto token = assistant_clients::mint_client(*request.db, target.id, target.label, request.profile,
                                          request.vault, request.rate_limit);
    if (!token) return fail(token.error());
    if (auto file = token_file_of(target)) {
      if (auto written = write_token_file(request.working, *file, *token); !written)
        return fail(written.error());
      // The client expands the variable; the file never holds the token.
      const std::string reference = target.id == "vscode" ? "${env:" + file->variable + "}"
                                                          : "${" + file->variable + "}";
      entry = http_entry(request.port, reference);
      outcome.token_file = std::move(*file);
    } else {
      entry = http_entry(request.port, *token);
      mode = 0600;
    }
  } else {
    auto stdio = stdio_entry(target.id, request.profile, request.vault, request.project);
    if (!stdio) return fail(stdio.error());
    entry = std::move(*stdio);
  }
  // Has to be read before the assignment below, which creates the member and would make this true
  // for a first install.
  outcome.existed = servers.contains("orv");
  servers["orv"] = std::move(entry);

  if (auto made = create_parent(path); !made) return fail(made.error());
  if (auto written = write_config_file(path, pretty(*config), mode); !written)
    return fail(written.error().context(errctx::cannot_write(path)));
  return outcome;
}

Result<std::optional<fs::path>> uninstall(const KnownClient& target, const fs::path& working) {
  const fs::path path = expand_config_path(target.config_path);
  if (!path_exists(path)) return std::nullopt;
  if (!target.servers_key) return uninstall_dsh(path, working);
  auto config = read_client_config(path);
  if (!config) return fail(config.error());
  const std::string key(*target.servers_key);
  // Unlike in install, an odd shape is no error here: a file without a servers object can't hold
  // the entry, so there is nothing to remove.
  if (!config->is_object()) return std::nullopt;
  auto servers = config->find(key);
  if (servers == config->end() || !servers->is_object() || !servers->contains("orv"))
    return std::nullopt;
  servers->erase("orv");
  // The entry is gone only from the parsed copy so far, so the backup still holds it. Waiting
  // until here means a call with nothing to remove leaves no backup, and a failed backup leaves
  // the file untouched.
  if (auto backup = backup_config(path, working); !backup) return fail(backup.error());
  if (auto written = write_config_file(path, pretty(*config)); !written)
    return fail(written.error().context(errctx::cannot_write(path)));
  return std::optional(path);
}

Result<std::string> print_config(db::Database& db, std::string_view profile, std::uint16_t port,
                                 std::string_view vault, std::string_view client_id,
                                 std::string_view label, std::optional<std::int64_t> rate_limit,
                                 const fs::path& project) {
  auto token = assistant_clients::mint_client(db, client_id, label, profile, vault, rate_limit);
  if (!token) return fail(token.error());
  auto stdio = stdio_entry(client_id, profile, vault, project);
  if (!stdio) return fail(stdio.error());
  // Each inner pair of braces reads as key and value, so an entry E comes out as {"mcpServers":
  // {"orv": E}}.
  const auto wrapped = [](nlohmann::json entry) {
    return nlohmann::json{{"mcpServers", {{"orv", std::move(entry)}}}}.dump(2);
  };
  // The port goes into both the command and the URL, so that a server started as printed listens
  // where the pasted entry points.
  return fmt::format(
      "# stdio \u2014 works in any MCP client, and needs no running server.\n{}\n\n"
      "# HTTP \u2014 for clients that take a URL. Start the server first:\n"
      "#   orv-core mcp-server --http --port {} --profile {}\n{}\n",
      wrapped(std::move(*stdio)), port, profile, wrapped(http_entry(port, *token)));
}

}  // namespace orv::mcp_install
