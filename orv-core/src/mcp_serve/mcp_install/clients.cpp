// Client table, configuration reading and attachment detection.
#include "mcp_install/clients.h"

#include <sys/stat.h>

#include <array>

#include "config/home_paths.h"
#include "mcp_install/error_text.h"
#include "util/env.h"
#include "util/errctx.h"
#include "util/file.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::mcp_install {
namespace {

namespace fs = std::filesystem;

// Claude Desktop keeps its file where the platform keeps application
// settings.
#if defined(__APPLE__)
constexpr std::string_view kClaudeDesktopConfig =
    "~/Library/Application Support/Claude/claude_desktop_config.json";
#else
constexpr std::string_view kClaudeDesktopConfig = "~/.config/Claude/claude_desktop_config.json";
#endif

// The order here is the order of the rows from detect_clients, and the tests index rows by
// position. A missing servers key is what sends a client down the YAML branch there. Patterns with
// neither "~/" nor "$" depend on the working folder of the process.
constexpr std::array<KnownClient, 5> kClients = {{
    {"claude-desktop", "Claude Desktop", kClaudeDesktopConfig, "mcpServers"},
    {"cursor", "Cursor", "~/.cursor/mcp.json", "mcpServers"},
    {"claude-code", "Claude Code (project .mcp.json)", ".mcp.json", "mcpServers"},
    {"vscode", "VS Code / Copilot", ".vscode/mcp.json", "servers"},
    {"dsh", "DeepSeek Harness (machine-wide patch)", "$DSH_HOME/cordis.patch.yml", std::nullopt},
}};

// Follows symbolic links and accepts folders too; a stat that fails for whatever reason counts as
// absent.
bool metadata_readable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// The table has static storage, so the span stays valid for the life of the program.
std::span<const KnownClient> known_clients() { return kClients; }

// With no home folder known, a "~/" pattern falls through to the last return and comes back as
// written.
fs::path expand_config_path(std::string_view pattern) {
  const auto home = config::home_text();
  if (pattern.starts_with("~/") && home) return fs::path(*home) / pattern.substr(2);
  if (pattern.starts_with("$")) {
    const auto slash = pattern.find('/');
    // For "$DSH_HOME/cordis.patch.yml" the slash is at 9, so the name is the 8 characters from 1
    // and the rest starts at 10. With no slash, npos as the count takes everything after the "$".
    const std::string_view name = pattern.substr(1, slash == std::string_view::npos ? slash : slash - 1);
    const std::string_view rest =
        slash == std::string_view::npos ? std::string_view() : pattern.substr(slash + 1);
    std::optional<fs::path> base;
    if (const auto value = env::get(name); value && !util::trim(*value).empty()) {
      base = fs::path(*value);
    } else if (name == "DSH_HOME" && home) {
      base = fs::path(*home) / ".dsh";
    }
    if (!base) return fs::path(pattern);
    // Joining an empty rest would add a trailing separator, and "/opt/dsh/" does not compare equal
    // to "/opt/dsh".
    return rest.empty() ? *base : *base / rest;
  }
  return fs::path(pattern);
}

Result<nlohmann::json> read_client_config(const fs::path& path) {
  // Checked before reading so that a missing file gives an empty object, while one that exists but
  // cannot be read is an error.
  if (!metadata_readable(path)) return nlohmann::json::object();
  auto text = util::read_file(path);
  if (!text) return fail(text.error().context(errctx::cannot_read(path)));
  if (util::trim(*text).empty()) return nlohmann::json::object();
  auto parsed = util::parse_json(*text);
  if (!parsed) return fail(parsed.error().context(not_valid_json(path)));
  // The top-level shape is not checked: "[1]" comes back as an array, so callers must test
  // is_object() themselves.
  return parsed;
}

std::vector<ClientStatus> detect_clients() {
  std::vector<ClientStatus> rows;
  for (const auto& client : kClients) {
    ClientStatus row;
    row.id = client.id;
    row.label = client.label;
    row.config_path = expand_config_path(client.config_path);
    if (client.servers_key) {
      const auto config = read_client_config(row.config_path);
      const std::string key(*client.servers_key);
      // The order matters: operator[] on a const JSON value requires the key to be present, so
      // contains() has to come first. A failed read stops at the first test and leaves the row
      // unattached.
      if (config && config->is_object() && config->contains(key) && (*config)[key].is_object()) {
        const auto& servers = (*config)[key];
        if (const auto entry = servers.find("orv"); entry != servers.end()) {
          row.attached = true;
          // An entry with "url" is http; one with "command", or one that is not an object, is
          // stdio.
          row.transport = entry->is_object() && entry->contains("url") ? "http" : "stdio";
        }
      }
    } else if (patch_has_entry(row.config_path)) {
      row.attached = true;
      row.transport = "stdio";
    }
    // Independent of the parse result, so a broken file shows as existing but not attached.
    row.config_exists = metadata_readable(row.config_path);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace orv::mcp_install
