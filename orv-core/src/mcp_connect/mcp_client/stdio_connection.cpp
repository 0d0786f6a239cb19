// The pooled child-process transport; see stdio_connection.h.
#include "mcp_client/stdio_connection.h"

#include <cstdio>

#include <fmt/format.h>

#include "db/database.h"
#include "mcp_client/debug_log.h"
#include "mcp_client/handshake.h"
#include "mcp_client/install_child.h"
#include "mcp_client/list_pages.h"
#include "mcp_client/server_roots.h"
#include "records/mcp_catalogue.h"
#include "util/env.h"
#include "util/json_instances.h"

namespace orv::mcp_client {

namespace {

using json = nlohmann::json;

std::string list_form(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + items[i] + "\"";
  return out + "]";
}

std::string pretty(const json& v) {
  try {
    return v.dump(2);
  } catch (...) {
    return "Failed";
  }
}

// A JSON value with the name of its kind around its content.
std::string kind_rendering(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "Null";
    case json::value_t::boolean:
      return fmt::format("Bool({})", v.get<bool>());
    case json::value_t::string:
      return "String(" + v.dump() + ")";
    case json::value_t::array:
      return "Array(" + v.dump() + ")";
    case json::value_t::object:
      return "Object(" + v.dump() + ")";
    default:
      return "Number(" + v.dump() + ")";
  }
}

void thought_line(const json& args, std::string_view where, std::string_view missing) {
  if (args.is_object() && args.contains("thought")) {
    const json& t = args["thought"];
    bool is_string = t.is_string();
    bool is_empty = !is_string || t.get_ref<const std::string&>().empty();
    debug_line(fmt::format("🔍 [STDIO Client] thought in {}: {} (is_string: {}, is_empty: {})", where,
                           kind_rendering(t), is_string, is_empty));
  } else if (!missing.empty()) {
    debug_line(std::string(missing));
  }
}

std::optional<std::string> string_member(const json& entry, const char* key) {
  if (!entry.is_object()) return std::nullopt;
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<json> any_member(const json& entry, const char* key) {
  if (!entry.is_object()) return std::nullopt;
  auto it = entry.find(key);
  if (it == entry.end()) return std::nullopt;
  return *it;
}

// The stdio exchange as the paged listing sends it.
auto sender(StdioMCPConnection& c) {
  return [&c](std::string_view method, const json& params) { return c.send_request(method, params); };
}

}  // namespace

Tool tool_from_wire(const json& entry) {
  return Tool{string_member(entry, "name").value_or("unknown"), string_member(entry, "description"),
              any_member(entry, "inputSchema")};
}

Prompt prompt_from_wire(const json& entry) {
  return Prompt{string_member(entry, "name").value_or("unknown"), string_member(entry, "description"),
                any_member(entry, "arguments")};
}

Resource resource_from_wire(const json& entry) {
  return Resource{string_member(entry, "uri").value_or("unknown"), string_member(entry, "name"),
                  string_member(entry, "description"), string_member(entry, "mimeType")};
}

StdioMCPConnection::StdioMCPConnection(std::string command, std::vector<std::string> args,
                                       std::optional<std::int64_t> server_id, std::vector<ChildRoot> server_roots,
                                       std::shared_ptr<db::Database> database)
    : command_(std::move(command)),
      args_(std::move(args)),
      server_id_(server_id),
      server_roots_(std::move(server_roots)),
      database_(std::move(database)) {}

std::unique_ptr<StdioMCPConnection> StdioMCPConnection::for_server(std::string command,
                                                                   std::vector<std::string> args,
                                                                   std::int64_t server_id,
                                                                   std::shared_ptr<db::Database> database) {
  auto roots = stored_roots(database.get(), server_id);
  return std::make_unique<StdioMCPConnection>(std::move(command), std::move(args), server_id, std::move(roots),
                                              std::move(database));
}

StdioMCPConnection::~StdioMCPConnection() = default;

std::string StdioMCPConnection::debug_string() const {
  std::string args = "[";
  for (std::size_t i = 0; i < args_.size(); ++i) args += (i ? ", " : "") + json(args_[i]).dump();
  args += "]";
  return fmt::format(
      "StdioMCPConnection {{ command: {}, args: {}, request_id: {}, server_id: {}, server_roots_count: {} }}",
      json(command_).dump(), args, request_id_.load(), server_id_ ? fmt::format("Some({})", *server_id_) : "None",
      server_roots_.size());
}

Status StdioMCPConnection::connect() {
  debug_line(fmt::format("🔍 [STDIO Connection] Starting MCP server: {} {}", command_, list_form(args_)));
  ChildSpec spec = install_child(command_, args_);
  spec.roots = server_roots_;
  spec.tag = "[STDIO Connection]";
  debug_line("🔍 [STDIO Connection] Spawning process...");
  auto channel = ChildChannel::start(std::move(spec));
  // A failed start leaves the connection as it was; a new child ends the
  // previous one.
  if (!channel) return fail(channel.error());
  channel_ = *std::move(channel);
  debug_line(fmt::format("🔍 [STDIO Connection] Process spawned successfully, PID: {}", channel_->pid()));
  return {};
}

Result<json> StdioMCPConnection::send_request(std::string_view method, const json& params,
                                              std::optional<std::chrono::milliseconds> limit) {
  if (!channel_) return fail("Not connected");
  std::chrono::milliseconds wait = std::chrono::seconds(30);
  if (limit) {
    wait = *limit;
  } else if (timeout_override_secs) {
    wait = std::chrono::seconds(*std::exchange(timeout_override_secs, std::nullopt));
  } else if (method == "tools/call" && params.is_object() && params.contains("name") &&
             params["name"] == "call_with_session") {
    wait = std::chrono::seconds(120);
  }
  const std::int64_t id = ++request_id_;
  auto reply = channel_->request(id, make_request(id, method, params), wait);
  if (!reply) return fail(reply.error());
  if (reply->contains("error")) {
    const json& error = (*reply)["error"];
    std::int64_t code = -1;
    std::string message = "Unknown error";
    if (error.is_object()) {
      if (auto it = error.find("code"); it != error.end() && it->is_number_integer()) {
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
          code = -1;
        } else {
          code = it->get<std::int64_t>();
        }
      }
      if (auto it = error.find("message"); it != error.end() && it->is_string()) message = it->get<std::string>();
    }
    return fail(fmt::format("MCP Error {}: {}", code, message));
  }
  if (auto it = reply->find("result"); it != reply->end()) return *it;
  return fail("No result in response");
}

Result<json> StdioMCPConnection::initialize() {
  if (!channel_) return fail("Not connected");
  std::optional<std::string> saved;
  if (database_ && server_id_) {
    if (auto v = database_->server_protocol_version(*server_id_)) saved = *v;
  }
  std::string version;
  // A child that let one offer go unanswered for the whole wait, or whose
  // output has ended, will not answer the next one either: offering every
  // version in turn would only multiply the wait.
  auto moves_on = [](const Error& e) {
    return e.code() != static_cast<int>(ChannelFailure::timed_out) &&
           e.code() != static_cast<int>(ChannelFailure::closed) &&
           e.code() != static_cast<int>(ChannelFailure::unsent);
  };
  auto result = negotiate(
      saved, [&](std::string_view v) { return send_request("initialize", initialize_params(v)); }, version,
      moves_on);
  if (!result) return fail(result.error());
  protocol_version_ = version;
  if (database_ && server_id_ && version != saved) {
    if (auto st = database_->save_protocol_version(*server_id_, version); st) {
      debug_line(fmt::format("💾 Saved protocol version {} to database", version));
    } else {
      debug_line(fmt::format("⚠️  Failed to save protocol version to database: {}", st.error().message()));
    }
  }
  return result;
}

Status StdioMCPConnection::send_notification() {
  if (!channel_) return fail("Not connected");
  return channel_->send(initialized_notification());
}

Result<std::vector<Tool>> StdioMCPConnection::list_tools() {
  auto entries = read_pages(sender(*this), "tools/list", "tools", "No tools in response");
  if (!entries) return fail(entries.error());
  std::vector<Tool> tools;
  for (const auto& e : *entries) tools.push_back(tool_from_wire(e));
  return tools;
}

Result<std::vector<Prompt>> StdioMCPConnection::list_prompts() {
  std::vector<Prompt> prompts;
  if (auto entries = read_pages(sender(*this), "prompts/list", "prompts", "")) {
    for (const auto& e : *entries) prompts.push_back(prompt_from_wire(e));
  }
  return prompts;
}

Result<std::vector<Resource>> StdioMCPConnection::list_resources() {
  std::vector<Resource> resources;
  if (auto entries = read_pages(sender(*this), "resources/list", "resources", "")) {
    for (const auto& e : *entries) resources.push_back(resource_from_wire(e));
  }
  return resources;
}

Result<json> StdioMCPConnection::call_tool(std::string_view name, const json& arguments) {
  return call_tool_limited(name, arguments, std::nullopt);
}

Result<json> StdioMCPConnection::call_tool_limited(std::string_view name, const json& arguments,
                                                   std::optional<std::chrono::milliseconds> limit) {
  const bool debug = debug_on();
  if (debug) {
    debug_line(fmt::format("🔍 [STDIO Client] Calling tool '{}' with arguments: {}", name, pretty(arguments)));
    thought_line(arguments, "arguments", "🔍 [STDIO Client] thought field MISSING in arguments");
  }
  json params = {{"arguments", arguments}, {"name", std::string(name)}};
  if (debug) {
    debug_line(fmt::format("🔍 [STDIO Client] Sending request: {}",
                           pretty(make_request(request_id_.load() + 1, "tools/call", params))));
    thought_line(params["arguments"], "request",
                 params["arguments"].is_null() ? "" : "🔍 [STDIO Client] thought MISSING in request");
    if (env::get("QC_DEBUG") || (!env::is_set("QC_DEBUG") && env::get("LD4_DEBUG"))) {
      debug_line("🔧 MCP Client Debug:");
      debug_line(fmt::format("   Tool: {}", name));
      debug_line(fmt::format("   Arguments: {}", pretty(arguments)));
      debug_line(fmt::format("   Full Request: {}", pretty(make_request(request_id_.load() + 1, "tools/call", params))));
    }
  }
  return send_request("tools/call", params, limit);
}

bool StdioMCPConnection::is_connected() const { return channel_ && channel_->running(); }

std::string StdioMCPConnection::stderr_tail() const { return channel_ ? channel_->stderr_tail() : std::string(); }

std::uint32_t StdioMCPConnection::pid() const { return channel_ ? channel_->pid() : 0; }

}  // namespace orv::mcp_client
