// The tool routes: the stored catalogue listed or searched, one tool's
// schema, and one tool run on a named server through the connection pool
// and the audited call. The read routes never contact a server; the call
// route never looks in the catalogue itself.
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api_http/routes.h"
#include "api_http/routes_pooled.h"
#include "api_http/tools_requests.h"
#include "channel/json_depth.h"
#include "connection_pool/pool.h"
#include "db/catalogue.h"
#include "db/database.h"
#include "mcp_client/universal_client.h"
#include "tool_call/session_calls.h"
#include "util/json.h"

namespace orv::api_http::routes::tools {
namespace {

using Json = nlohmann::json;

// Stored schemas nest no deeper than this; deeper text counts as no schema.
constexpr std::size_t kSchemaDepth = 128;

ApiResponse db_error(const Error& error) { return error_answer(500, error.message()); }

// The stored schema text as JSON; null when there is none or it is not
// exactly one JSON value.
Json schema_json(const std::optional<std::string>& text) {
  if (!text || !channel::json_nesting_within(*text, kSchemaDepth)) return nullptr;
  auto parsed = util::parse_json(*text);
  return parsed ? *std::move(parsed) : Json(nullptr);
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json tool_json(const db::ToolCatalogEntry& entry) {
  return {{"description", optional_text(entry.description)},
          {"input_schema", schema_json(entry.input_schema)},
          {"name", entry.name},
          {"server", entry.server}};
}

std::uint64_t whole_ms(std::chrono::steady_clock::duration elapsed) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

ApiResponse list(const ApiState& state, const ApiRequest& request) {
  auto query = query_pairs(request);
  if (!query) return std::move(query).error();
  // `server` wins over `search`.
  Result<std::vector<db::ToolCatalogEntry>> entries = [&] {
    if (auto server = query->find("server"); server != query->end())
      return state.core_db->list_server_tools(server->second);
    if (auto search = query->find("search"); search != query->end())
      return state.core_db->search_tools(search->second);  // the store wraps it in "%…%"
    return state.core_db->list_all_tools();
  }();
  if (!entries) return db_error(entries.error());
  Json tools = Json::array();
  for (const auto& entry : *entries) tools.push_back(tool_json(entry));
  const std::size_t count = tools.size();
  return ok_answer({{"data", {{"count", count}, {"tools", std::move(tools)}}}});
}

ApiResponse schema(const ApiState& state, const ApiRequest& request) {
  const std::string tool_name = path_text(request, "tool_name");
  auto found = state.core_db->find_tool(tool_name);
  if (!found) return db_error(found.error());
  if (!*found) return error_answer(404, fmt::format("tool '{}' not found", tool_name));
  const db::ToolProviderRow& row = **found;
  // `name` is the offering server's; the tool's own name is the path's.
  return ok_answer({{"data",
                     {{"description", optional_text(row.description)},
                      {"input_schema", schema_json(row.input_schema)},
                      {"name", row.server}}}});
}

ApiResponse call_on(const ApiState& /*state*/, const ApiRequest& request, connection_pool::ConnectionPool& pool) {
  auto body = read_json_body<CallRequest>(request);
  if (!body) return std::move(body).error();
  const auto start = std::chrono::steady_clock::now();
  try {
    Result<Json> outcome = [&]() -> Result<Json> {
      auto client = pool.get_connection(body->server);
      if (!client) return std::unexpected(std::move(client.error()));
      auto result = tool_call::call_tool_audited(*client, body->tool, body->args);
      // A stdio client is a handle on the pooled child and goes back; a
      // failed call's handle is dropped instead.
      if (result && client->kind() == mcp_client::ConnectionKind::Stdio)
        pool.return_connection(body->server, std::move(*client));
      return result;
    }();
    const std::uint64_t duration_ms = whole_ms(std::chrono::steady_clock::now() - start);
    if (!outcome)
      return json_answer(500, {{"duration_ms", duration_ms}, {"error", outcome.error().message()}, {"ok", false}});
    // A result the server marked isError is still the call's result.
    return ok_answer({{"data", {{"duration_ms", duration_ms}, {"result", std::move(*outcome)}}}});
  } catch (const std::exception& e) {
    return error_answer(500, fmt::format("tool call task panicked: {}", e.what()));
  } catch (...) {
    return error_answer(500, "tool call task panicked");
  }
}

ApiResponse call(const ApiState& state, const ApiRequest& request) {
  return call_on(state, request, *connection_pool::ConnectionPool::global(state.core_db));
}

}  // namespace orv::api_http::routes::tools
