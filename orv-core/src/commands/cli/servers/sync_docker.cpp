// The Docker Desktop registry import of `sync-docker`.
#include "cli/servers/sync_docker.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

#include "cli/servers/embed.h"
#include "cli/servers/rule_generation.h"
#include "connection_pool/pool.h"
#include "db/database.h"
#include "db/servers.h"
#include "project/output.h"
#include "project/root.h"
#include "records/mcp_catalogue.h"
#include "util/env.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::cli::servers {
namespace {

using project::print_line;

// When HOME is unset or not valid UTF-8 the path starts with a literal "~", which file streams do
// not expand.
std::string registry_path() {
  std::optional<std::string> home = env::get("HOME");
  if (home && !util::is_valid_utf8(*home)) home.reset();
  return (home ? *home : std::string("~")) + "/.docker/mcp/registry.yaml";
}

Result<std::string> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("cannot open {}", path));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(fmt::format("cannot read {}", path));
  return text;
}

}  // namespace

// Goes by the shape of the document: no mapping at the top or under "registry" means no names, and
// only YAML errors make it fail. Values under the names are not looked at.
Result<std::vector<std::string>> docker_registry_names(std::string_view yaml_text) {
  std::vector<std::string> names;
  try {
    const YAML::Node root = YAML::Load(std::string(yaml_text));
    if (!root.IsMap()) return names;
    const YAML::Node registry = root["registry"];
    // The first test must stay first: asking a missing node for its type throws, which would turn
    // a file without "registry" into a failure instead of an empty list.
    if (!registry || !registry.IsMap()) return names;
    for (const auto& entry : registry) {
      if (!entry.first.IsScalar()) continue;
      const std::string& key = entry.first.Scalar();
      if (!key.empty()) names.push_back(key);
    }
  } catch (const YAML::Exception& e) {
    return fail(std::string(e.what()));
  }
  return names;
}

// Adds the servers that are not registered yet and leaves existing ones untouched, so it can be
// run repeatedly. An unreadable registry or a failed lookup ends the sync with an error. A server
// that cannot be stored is reported and skipped, and the sync still succeeds.
Status sync_docker(db::Database& db, connection_pool::ConnectionPool& pool, const project::Root& root) {
  print_line("\U0001F433 Syncing Docker Desktop MCP servers with LD4...");
  const std::string path = registry_path();
  // Reading and parsing are wrapped together so that both failures reach the same message below.
  auto names = [&]() -> Result<std::vector<std::string>> {
    auto text = read_whole(path);
    if (!text) return fail(text.error());
    return docker_registry_names(*text);
  }();
  if (!names) {
    project::print_error_text(fmt::format("\u274C Failed to read Docker registry: {}\n", names.error().chain()));
    project::print_error_text(fmt::format("   Registry path: {}\n", path));
    return fail("Docker registry not found");
  }
  if (names->empty()) {
    print_line("\u26A0\uFE0F  No servers found in Docker registry");
    return {};
  }

  std::size_t added = 0;
  for (const std::string& docker_name : *names) {
    // "fetch" is stored as "docker-fetch", while the gateway connection below keeps the plain
    // "fetch". A name listed twice is found as existing the second time, if the first was stored.
    const std::string name = fmt::format("docker-{}", docker_name);
    auto existing = db.get_server(name);
    if (!existing) return fail(std::move(existing).error());
    if (*existing) {
      print_line(fmt::format("   \u2705 {} (already exists)", name));
      continue;
    }
    const db::MCPConnectionType connection =
        db::MCPConnectionType::DockerGateway{{docker_name}, "stdio", std::nullopt};
    auto server_id = db.upsert_server(name, connection, "Auto-synced from Docker Desktop");
    if (!server_id) {
      project::print_error_text(
          fmt::format("   \u274C Failed to add {}: {}\n", name, server_id.error().chain()));
      continue;
    }
    print_line(fmt::format("   \u2705 Added: {}", name));
    // Counted as soon as the server is stored. The steps below are extras: if one fails, the
    // server stays registered and the loop goes on.
    ++added;

    auto client = pool.get_connection(name);
    if (!client) continue;
    auto tools = client->list_tools();
    // Only stdio connections go back to the pool. This happens before the tool list is checked, so
    // a failed listing returns its connection too; client must not be used afterwards.
    if (client->kind() == mcp_client::ConnectionKind::Stdio)
      pool.return_connection(name, std::move(*client));
    if (!tools) continue;
    (void)db.replace_server_tools(*server_id, *tools);
    // An empty tool list is also a success and is reported as 0 tools.
    print_line(fmt::format("   \U0001F527 Auto-discovered {} tools", tools->size()));
    // Rule generation is given the server's name but not its tools, so it comes after they are
    // stored; the embedding step takes the list directly.
    auto rules = auto_generate_rules_for_server(db, name, root);
    if (rules && *rules > 0) print_line(fmt::format("   \U0001F3AF Auto-generated {} parameter rules", *rules));
    const std::size_t embedded = embed_server_tools(db, name, *tools);
    if (embedded > 0) print_line(fmt::format("   \U0001F9E0 Auto-embedded {} intent vectors", embedded));
  }
  // "Processed" counts every name read, also those that existed or failed: three names with one
  // existing and one failed give 3 processed and 1 added.
  print_line(fmt::format("\U0001F3AF Sync complete: {} servers processed, {} new servers added",
                         names->size(), added));
  return {};
}

}  // namespace orv::cli::servers
