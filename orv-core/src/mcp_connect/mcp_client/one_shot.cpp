// The one-shot client: spawn, handshake, one call, drop.
#include "mcp_client/one_shot.h"

#include <fmt/format.h>

#include "mcp_client/debug_log.h"
#include "mcp_client/handshake.h"
#include "mcp_client/install_child.h"
#include "mcp_client/json_debug.h"
#include "util/env.h"
#include "util/json_instances.h"

namespace orv::mcp_client {

using nlohmann::json;

namespace {

std::string operation_id(const json& params) {
  auto it = params.find("operation_id");
  return it != params.end() && it->is_string() ? it->get<std::string>() : "unknown";
}

// Lines from notice_line() are printed whatever the debug setting; other notifications are shown
// only while debug_on() holds. spawn_stdio_server() hands this to the channel as its callback.
void on_notification(const json& message) {
  if (auto line = notice_line(message)) {
    stderr_line(*line);
    return;
  }
  if (!debug_on()) return;
  auto method = message.find("method");
  const std::string name = method != message.end() && method->is_string() ? method->get<std::string>() : "";
  if (name == "status/update") {
    stderr_line("📊 Server status update: " + debug_rendering(message));
  } else if (name == "roots/listChanged") {
    stderr_line("📁 Server notified that roots list changed: " + debug_rendering(message));
  } else {
    stderr_line("Unknown notification: " + debug_rendering(message));
  }
}

// A thought value as the diagnostics describe it.
std::string thought_facts(const json& thought) {
  const bool is_string = thought.is_string();
  // The short circuit keeps get_ref() from throwing on a non-string. Such a value is reported as
  // empty, so 5 gives "number(5) (is_string: false, is_empty: true)".
  const bool is_empty = !is_string || thought.get_ref<const std::string&>().empty();
  return fmt::format("{} (is_string: {}, is_empty: {})", debug_rendering(thought), is_string, is_empty);
}

// Has to run before call_tool() moves the arguments into the request.
void call_diagnostics_before(std::string_view tool_name, const json& arguments) {
  if (!debug_on()) return;
  stderr_line(fmt::format("🔍 [MCP Client] Calling tool '{}' with arguments: {}", tool_name, arguments.dump(2)));
  if (arguments.is_object() && arguments.contains("thought")) {
    stderr_line("🔍 [MCP Client] thought in arguments: " + thought_facts(arguments["thought"]));
  } else {
    stderr_line("🔍 [MCP Client] thought field MISSING in arguments");
  }
}

// Reads the arguments back out of the finished request, since call_tool() has moved its own copy
// away by then. Comparing this output with that of call_diagnostics_before() shows whether
// "thought" survived the building of the request.
void call_diagnostics_after(std::string_view tool_name, const json& request) {
  if (!debug_on()) return;
  stderr_line("🔍 [MCP Client] Sending request: " + request.dump(2));
  // The request is const, so operator[] inserts nothing here: both keys must already be present.
  const json& arguments = request["params"]["arguments"];
  if (arguments.is_object() && arguments.contains("thought")) {
    stderr_line("🔍 [MCP Client] thought in request params: " + thought_facts(arguments["thought"]));
  } else if (!arguments.is_null()) {
    stderr_line("🔍 [MCP Client] thought MISSING in request params");
  }
  // QC_DEBUG takes precedence: LD4_DEBUG is consulted only while QC_DEBUG is not set at all.
  if (env::get("QC_DEBUG") || (!env::is_set("QC_DEBUG") && env::get("LD4_DEBUG"))) {
    stderr_line("🔧 MCPClient Debug:");
    stderr_line(fmt::format("   Tool: {}", tool_name));
    stderr_line("   Arguments: " + arguments.dump(2));
    stderr_line("   Full Request: " + request.dump(2));
  }
}

}  // namespace

// The presence of "error" is tested first and decides alone. An error that is not an object, such
// as "boom", keeps both defaults and gives "MCP Error -1: Unknown error".
Result<json> reply_result(const json& reply) {
  if (auto error = reply.find("error"); error != reply.end()) {
    std::int64_t code = -1;
    std::string message = "Unknown error";
    if (error->is_object()) {
      auto c = error->find("code");
      if (c != error->end() && (c->is_number_integer())) {
        // The parser stores non-negative integers as unsigned, so a code of 5 comes this way and
        // -32601 takes the signed branch. An unsigned value above INT64_MAX does not fit the
        // signed code and leaves it at -1.
        if (c->is_number_unsigned()) {
          auto u = c->get<std::uint64_t>();
          if (u <= static_cast<std::uint64_t>(INT64_MAX)) code = static_cast<std::int64_t>(u);
        } else {
          code = c->get<std::int64_t>();
        }
      }
      auto m = error->find("message");
      if (m != error->end() && m->is_string()) message = m->get<std::string>();
    }
    return fail(fmt::format("MCP Error {}: {}", code, message));
  }
  // A "result" of null is still a success; only a missing key leads to the two failures below.
  if (auto result = reply.find("result"); result != reply.end()) return *result;
  if (reply.contains("id")) return fail("No result in response");
  return fail("Invalid response format");
}

std::optional<std::string> notice_line(const json& notification) {
  auto method = notification.find("method");
  if (method == notification.end() || !method->is_string()) return std::nullopt;
  // Stands in for absent or non-object params, so the lookups below find nothing and fall back to
  // their defaults. It is static so that the reference bound to it stays valid.
  static const json kEmpty = json::object();
  auto p = notification.find("params");
  const json& params = p != notification.end() && p->is_object() ? *p : kEmpty;
  if (*method == "notifications/progress") {
    double progress = 0;
    if (auto v = params.find("progress"); v != params.end() && v->is_number()) progress = v->get<double>();
    auto message = params.find("message");
    if (message != params.end() && message->is_string()) {
      // Progress is taken as a fraction of one: operation_id "a", progress 0.25 and message "x"
      // give "Operation a: 25.0% - x" after the symbol. A missing or non-numeric progress shows as
      // 0.0%.
      return fmt::format("🔄 Operation {}: {:.1f}% - {}", operation_id(params), progress * 100,
                         message->get<std::string>());
    }
    return fmt::format("🔄 Operation {}: {:.1f}%", operation_id(params), progress * 100);
  }
  if (*method == "notifications/cancelled") {
    auto reason = params.find("reason");
    return fmt::format("❌ Operation {} cancelled: {}", operation_id(params),
                       reason != params.end() && reason->is_string() ? reason->get<std::string>()
                                                                       : std::string("Unknown reason"));
  }
  // Tells on_notification() to go on to its debug output.
  return std::nullopt;
}

MCPClient::MCPClient(std::unique_ptr<ChildChannel> channel, std::optional<std::chrono::milliseconds> timeout)
    : channel_(std::move(channel)), timeout_(timeout) {}
MCPClient::MCPClient(MCPClient&&) noexcept = default;
MCPClient& MCPClient::operator=(MCPClient&&) noexcept = default;
MCPClient::~MCPClient() = default;  // the channel ends and unregisters the child

// channel_ is null once the client has been moved from; the accessors then give 0 and an empty
// string, and sending fails with "Server closed connection".
std::uint32_t MCPClient::pid() const { return channel_ ? channel_->pid() : 0; }
std::string MCPClient::stderr_tail() const { return channel_ ? channel_->stderr_tail() : std::string(); }

// The id is read from the request itself, so the id waited for is the one that was sent. A request
// without an integer id is refused before anything is written, since no reply could be matched to
// it.
Result<json> MCPClient::send_request(json request) {
  if (!channel_) return fail("Server closed connection");
  auto id = request.find("id");
  if (id == request.end() || !id->is_number_integer()) return fail("MCP client: request without an id");
  auto reply = channel_->request(id->get<std::int64_t>(), request, timeout_);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return reply_result(*reply);
}

// Each trial takes a fresh request id and has its own timeout_, so a negotiation over several
// versions can last longer than one time-out.
Result<json> MCPClient::initialize_with_version(std::string_view version) {
  return send_request(make_request(next_request_id(), "initialize", initialize_params(version)));
}

Result<json> MCPClient::negotiate_protocol() {
  // The one-shot client keeps no saved version: newest first every time.
  std::string version;
  return negotiate(
      std::nullopt, [this](std::string_view offered) { return initialize_with_version(offered); }, version);
}

Status MCPClient::send_initialized() {
  if (!channel_) return fail("Server closed connection");
  auto sent = channel_->send(initialized_notification());
  // Set only after a successful send, so after a failure the next call_tool() runs the whole
  // handshake again.
  if (sent) initialized_ = true;
  return sent;
}

// Returns a client that has not had its handshake; call_tool() runs it on first use, whereas a
// direct send_request() does not. The notification callback is a free function holding no pointer
// to the client, so the client can be moved while the child runs.
Result<MCPClient> spawn_stdio_server(std::string_view command, const std::vector<std::string>& args,
                                     OneShotOptions options) {
  ChildSpec spec = install_child(command, args);
  spec.roots = std::move(options.roots);
  spec.tag = "[MCP Client]";
  spec.on_notification = on_notification;
  auto channel = ChildChannel::start(std::move(spec));
  if (!channel) return std::unexpected(std::move(channel.error()));
  return MCPClient(std::move(*channel), options.timeout);
}

// The handshake order is fixed: negotiate, send the initialized notification, then call the tool.
// A failure in either of the first two steps returns before the tool request is built. Later calls
// on the same client skip the handshake, even when an earlier tool call failed.
Result<json> call_tool(MCPClient& client, std::string_view tool_name, json arguments) {
  call_diagnostics_before(tool_name, arguments);
  if (!client.initialized()) {
    // Servers may refuse calls before the handshake.
    if (auto init = client.negotiate_protocol(); !init) return std::unexpected(std::move(init.error()));
    if (auto sent = client.send_initialized(); !sent) return std::unexpected(std::move(sent.error()));
  }
  // The id is drawn after the handshake has used its own: on a new client whose first offered
  // version is accepted, initialize has id 1 and this call id 2.
  json request = make_request(client.next_request_id(), "tools/call",
                              json{{"name", tool_name}, {"arguments", std::move(arguments)}});
  call_diagnostics_after(tool_name, request);
  return client.send_request(std::move(request));
}

}  // namespace orv::mcp_client
