// The trial start after an installation; see trial_start.h.
#include "server_install/trial_start.h"

#include <fmt/format.h>

#include <optional>

#include "db/database.h"
#include "db/servers.h"
#include "mcp_client/universal_client.h"
#include "project/output.h"
#include "records/mcp_catalogue.h"
#include "tool_embeddings/embed_tools.h"
#include "util/json_instances.h"

namespace orv::server_install {

namespace {

db::MCPConnectionType trial_connection(const LaunchCommand& launch) {
  if (launch.command.starts_with("http://") || launch.command.starts_with("https://"))
    return db::MCPConnectionType::HTTP{launch.command, std::nullopt, std::nullopt};
  return db::MCPConnectionType::STDIO{launch.command, launch.args};
}

// Everything up to the printed counts; the client is closed when it goes out
// of scope, before the caller removes a failed server.
Status discover(const std::shared_ptr<db::Database>& database, std::string_view name,
                const LaunchCommand& launch, std::int64_t server_id) {
  // The client gets no server id; `server_id` is used only by the replace calls further down.
  auto client = mcp_client::UniversalMCPClient::new_("temp-install", trial_connection(launch),
                                                     std::nullopt, database);
  if (!client) return fail(client.error());
  if (auto st = client->connect(); !st) return st;
  if (auto init = client->initialize(); !init) return fail(init.error());
  (void)client->send_notification();
  auto tools = client->list_tools();
  if (!tools) return fail(tools.error());
  auto prompts = client->list_prompts();
  if (!prompts) return fail(prompts.error());
  auto resources = client->list_resources();
  if (!resources) return fail(resources.error());

  // Nothing is written until all three listings have arrived, so a server that fails at, say, its
  // resources has not yet touched the stored catalogue. A failing write still ends the trial,
  // whereas the embedding result is dropped and cannot.
  if (auto st = database->replace_server_tools(server_id, *tools); !st) return st;
  (void)tool_embeddings::embed_server_tools(*database, name, *tools);
  if (auto st = database->replace_server_prompts(server_id, *prompts); !st) return st;
  if (auto st = database->replace_server_resources(server_id, *resources); !st) return st;

  // Printed only once every listing is stored, so a failed trial leaves no counts on standard
  // output.
  project::print_line("📊 Discovered capabilities:");
  project::print_line(fmt::format("  🔧 Tools: {}", tools->size()));
  project::print_line(fmt::format("  📝 Prompts: {}", prompts->size()));
  project::print_line(fmt::format("  📄 Resources: {}", resources->size()));
  return {};
}

}  // namespace

Status start_and_discover(const std::shared_ptr<db::Database>& database, std::string_view name,
                          const LaunchCommand& launch, std::int64_t server_id) {
  // The outcome of the removal is dropped so that the caller gets the cause of the failed start,
  // not a later database error. The intent mappings are rebuilt only for a server that stays.
  if (auto st = discover(database, name, launch, server_id); !st) {
    (void)database->remove_server(name);
    return fail(fmt::format("{} was installed but would not start, so it was not added: {}", name,
                            st.error().chain()));
  }
  (void)database->regenerate_intent_mappings(name);
  return {};
}

}  // namespace orv::server_install
