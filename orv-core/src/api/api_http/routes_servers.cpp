// The server routes: list, register, remove and switch the MCP servers of
// `mcp_servers` in orv-core.db, and the fixed routing-statistics note.
// Registering stores one row and contacts nothing; removing drops the
// server's pooled connection first. Header values (secrets as a rule) are
// shown only masked, and a registration that sends a masked value back
// keeps the stored one.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "api_http/connection_view.h"
#include "api_http/routes.h"
#include "api_http/servers_requests.h"
#include "connection_pool/pool.h"
#include "db/database.h"
#include "db/servers.h"
#include "util/json.h"
#include "util/mask_secret.h"

namespace orv::api_http::routes::servers {
namespace {

using Json = nlohmann::json;
using Headers = std::map<std::string, std::string>;

ApiResponse db_error(const Error& error) { return error_answer(500, error.message()); }

ApiResponse not_found(std::string_view name) {
  return error_answer(404, fmt::format("server '{}' not found", name));
}


// Every server's connection_config column by name; a value that is not
// text reads as NULL.
Result<std::map<std::string, std::optional<std::string>>> stored_configs(db::Database& db) {
  return db.with([](db::Connection& c) -> Result<std::map<std::string, std::optional<std::string>>> {
    auto st = c.prepare("SELECT name, connection_config FROM mcp_servers");
    if (!st) return fail(st.error());
    std::map<std::string, std::optional<std::string>> out;
    while (true) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      auto name = st->read_text(0);
      if (!name) continue;
      auto config = st->read_optional_text(1);
      out.emplace(std::move(*name), config ? std::move(*config) : std::nullopt);
    }
    return out;
  });
}

// A header value sent back as the mask of the stored one keeps the stored
// value, so a console can save a form it was shown without erasing secrets.
void restore_masked_headers(db::Database& db, const std::string& name, db::MCPConnectionType& connection) {
  auto* http = std::get_if<db::MCPConnectionType::HTTP>(&connection.value);
  if (!http || !http->headers) return;
  auto stored = db.get_server_config(name);
  if (!stored || !*stored) return;
  const auto* old = std::get_if<db::MCPConnectionType::HTTP>(&(*stored)->config.connection_type.value);
  if (!old || !old->headers) return;
  for (auto& [header, value] : *http->headers) {
    auto was = old->headers->find(header);
    if (was != old->headers->end() && value != was->second && value == util::mask_secret(was->second))
      value = was->second;
  }
}

}  // namespace

ApiResponse list(const ApiState& state, const ApiRequest& /*request*/) {
  auto servers = state.core_db->list_server_configs();
  if (!servers) return db_error(servers.error());
  auto configs = stored_configs(*state.core_db);
  if (!configs) return db_error(configs.error());

  Json items = Json::array();
  for (const auto& server : *servers) {
    Json item = Json::object();
    item["name"] = server.name;
    item["connection_type"] = connection_text(server.config.connection_type);
    auto config = configs->find(server.name);
    item["connection_config"] = config != configs->end() && config->second
                                    ? Json(masked_config(*config->second, server.config.connection_type))
                                    : Json(nullptr);
    auto health = state.core_db->server_health_status(server.name);
    item["health"] = health && *health ? Json(**health) : Json(nullptr);
    auto active = state.core_db->server_active(server.name);
    item["active"] = active && *active && **active;
    items.push_back(std::move(item));
  }
  const std::size_t count = items.size();
  return ok_answer({{"data", {{"count", count}, {"servers", std::move(items)}}}});
}

ApiResponse register_server(const ApiState& state, const ApiRequest& request) {
  auto body = read_json_body<RegisterRequest>(request);
  if (!body) return std::move(body).error();

  db::ServerRegistration registration;
  registration.name = body->name;
  registration.connection_type = std::move(body->connection_type.value);
  registration.description = std::move(body->description);
  registration.install_method = std::move(body->install_method);
  registration.tags = std::move(body->tags);
  restore_masked_headers(*state.core_db, registration.name, registration.connection_type);

  auto id = state.core_db->upsert_server_with_metadata(registration);
  if (!id) return db_error(id.error());
  return ok_answer({{"data", {{"id", *id}, {"name", body->name}}}});
}

ApiResponse remove(const ApiState& state, const ApiRequest& request) {
  const std::string name = path_text(request, "name");
  auto found = state.core_db->get_server(name);
  if (!found) return db_error(found.error());
  if (!*found) return not_found(name);
  // Without a process-wide pool nothing of the server is pooled, and none
  // is built just to be asked.
  if (auto pool = connection_pool::ConnectionPool::global_if_built()) pool->remove_connection(name);
  if (auto removed = state.core_db->remove_server(name); !removed) return db_error(removed.error());
  return ok_answer({{"data", {{"deleted", true}, {"name", name}}}});
}

ApiResponse set_active(const ApiState& state, const ApiRequest& request) {
  const std::string name = path_text(request, "name");
  auto body = read_json_body<ActiveRequest>(request);
  if (!body) return std::move(body).error();
  auto found = state.core_db->get_server(name);
  if (!found) return db_error(found.error());
  if (!*found) return not_found(name);
  if (auto set = state.core_db->set_server_active(name, body->active); !set) return db_error(set.error());
  return ok_answer({{"data", {{"active", body->active}, {"name", name}}}});
}

ApiResponse routing_stats(const ApiState& /*state*/, const ApiRequest& /*request*/) {
  return ok_answer({{"data", {{"note", "use /api/brain/execute for full routing stats"}}}});
}

}  // namespace orv::api_http::routes::servers
