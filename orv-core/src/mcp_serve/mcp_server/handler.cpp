// The request handler: method choice, the fixed answers of initialize and
// ping, and the tools/list and tools/call steps.
#include "mcp_server/handler.h"

#include <string>
#include <utility>

#include "mcp_server/catalogue.h"
#include "mcp_server/context.h"
#include "mcp_server/dispatch.h"
#include "util/json_instances.h"
#include "util/jsonrpc.h"

namespace orv::mcp_server {

namespace {

using nlohmann::json;

// The reply is the same for each client: the version a client asks for is not read, so one asking
// for "2025-06-18" is still told "2024-11-05".
json initialize_result() {
  return json{
      {"capabilities", {{"tools", json::object()}}},
      {"protocolVersion", "2024-11-05"},
      {"serverInfo",
       {{"description", "Lodestar 4 - Universal MCP Server Orchestrator"},
        {"name", "orv-core"},
        {"version", "1.0.0"}}},
  };
}

json call(const json& message, const json& id, const Caller& caller,
          const ServerContext& context) {
  // Only an object message can carry a method, so `message` is an object here. An explicit null
  // counts as present and falls to the next check.
  if (!message.contains("params"))
    return error_reply(id, -32602, "Missing 'params' in tools/call request");
  const json& params = message["params"];
  // The order matters: a string key on a const array throws, and on a const object it must exist,
  // so type and presence are tested before the value.
  if (!params.is_object() || !params.contains("name") || !params["name"].is_string())
    return error_reply(id, -32602, "Missing 'name' in tools/call params");
  const std::string& name = params["name"].get_ref<const std::string&>();
  const json arguments = params.contains("arguments") ? params["arguments"] : json::object();

  // The outcome has three states: an error becomes a successful reply holding an error result, an
  // empty value means no such tool, and a value is the tool's own result. The error must be ruled
  // out before the optional is read.
  auto outcome = call_tool(arguments, context, name, caller);
  if (!outcome) return util::jsonrpc::result(id, tool_error_result(outcome.error()));
  if (!*outcome) return error_reply(id, -32601, "Tool not found: " + name);
  return util::jsonrpc::result(id, **std::move(outcome));
}

}  // namespace

json error_reply(const json& id, int code, std::string_view message) {
  return util::jsonrpc::error(id, code, message);
}

json tool_error_result(const Error& error) {
  return json{{"content", json::array({json{{"text", error.chain()}, {"type", "text"}}})},
              {"isError", true}};
}

Result<json> handle_request(const json& message, const Caller& caller, const ServerContext& context) {
  const bool is_object = message.is_object();
  std::string_view method;
  if (is_object && message.contains("method") && message["method"].is_string())
    method = message["method"].get_ref<const std::string&>();
  // The optional keeps a missing id apart from an explicit null for `list_tools`; `reply_id` turns
  // both into null.
  std::optional<json> id;
  if (is_object && message.contains("id")) id = message["id"];
  const json reply_id = id ? *id : json(nullptr);

  if (method == "initialize") return util::jsonrpc::result(reply_id, initialize_result());
  if (method == "ping") return util::jsonrpc::result(reply_id, json::object());
  if (method == "tools/list") {
    json listed = list_tools(context, caller.vault, id);
    // A single-tool context answers the whole reply itself.
    if (listed.is_object()) return listed;
    return util::jsonrpc::result(reply_id, json{{"tools", std::move(listed)}});
  }
  if (method == "tools/call") return call(message, reply_id, caller, context);
  return error_reply(reply_id, -32601, "Method not found");
}

}  // namespace orv::mcp_server
