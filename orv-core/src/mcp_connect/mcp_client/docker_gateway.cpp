// The Docker MCP gateway transport and its shared process.
#include "mcp_client/docker_gateway.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "config/json_record.h"
#include "db/servers.h"
#include "mcp_client/child_channel.h"
#include "mcp_client/debug_log.h"
#include "records/mcp_catalogue.h"
#include "util/json_instances.h"
#include "util/jsonrpc.h"

namespace orv::mcp_client {

using nlohmann::json;

namespace {

// Runs the Docker MCP gateway as a child process and speaks JSON-RPC to it through a ChildChannel.
// A connection's connect() starts the process and keeps it in shared_; until then its requests,
// listings and tool calls fail. They all pass through SharedGatewayProcess, whose mutex lets one
// exchange run at a time, so a slow tool call holds up the others. Failures of a request are
// reworded by gateway_failure() on the way out, while a reply that carries an "error" is handed on
// as a reply.
constexpr auto kAnswerLimit = std::chrono::seconds(30);
constexpr auto kStartupWait = std::chrono::seconds(2);
// Bounds a listing when the server keeps giving cursors: after 100 pages list() returns what it
// has gathered.
constexpr int kMaxPages = 100;

// DEBUG lines written whole: the gateway's reader and callers share stderr.
void gateway_debug_line(const std::string& line) {
  if (debug_on()) stderr_line(line);
}

// Dumping each item as JSON puts it in quotes and escapes it, for example ["a", "b"].
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += json(items[i]).dump();
  }
  return out + "]";
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// The channel's failures in the gateway's own words.
Error gateway_failure(const Error& error) {
  // Expects an error from ChildChannel::request(), whose code is a ChannelFailure. The code is
  // kept in the new error: closed and unsent get the same text here, and only the code still tells
  // whether the request was written. Time-outs and write failures pass unchanged.
  switch (static_cast<ChannelFailure>(error.code())) {
    case ChannelFailure::closed:
    case ChannelFailure::unsent:
      return Error("Empty response from Docker Gateway (read 0 bytes)", error.code());
    case ChannelFailure::read_error:
    case ChannelFailure::too_large:
      return Error("Failed to read response: " + error.message(), error.code());
    default:
      return error;
  }
}

}  // namespace

// The servers go into one argument, joined by commas: {"a", "b"} ends the list with "a,b".
std::vector<std::string> gateway_arguments(const std::vector<std::string>& servers) {
  std::string joined;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    if (i) joined += ',';
    joined += servers[i];
  }
  return {"mcp", "gateway", "run", "--secrets", "docker-desktop", "--servers", joined};
}

SharedGatewayProcess::SharedGatewayProcess(std::unique_ptr<ChildChannel> channel)
    : channel_(std::move(channel)) {}

SharedGatewayProcess::~SharedGatewayProcess() = default;  // the channel ends and unregisters the child

// Success means that the program was started and the wait is over, not that the gateway has
// answered anything. The calling thread is blocked for the whole wait.
Result<std::shared_ptr<SharedGatewayProcess>> SharedGatewayProcess::start(const std::vector<std::string>& servers) {
  gateway_debug_line("🔍 [Docker Gateway] Starting: docker mcp gateway run --secrets docker-desktop");
  ChildSpec spec;
  spec.program = "docker";
  spec.args = gateway_arguments(servers);
  // Nobody reads the gateway's diagnostics; a pipe left full would stall it.
  spec.capture_stderr = false;
  spec.tag = "[Docker Gateway]";
  auto channel = ChildChannel::start(std::move(spec));
  if (!channel) return std::unexpected(std::move(channel.error()));
  gateway_debug_line("🔍 [Docker Gateway] Waiting for initialization...");
  std::this_thread::sleep_for(kStartupWait);
  gateway_debug_line("✅ [Docker Gateway] Initialization wait complete!");
  return std::shared_ptr<SharedGatewayProcess>(new SharedGatewayProcess(std::move(*channel)));
}

Result<json> SharedGatewayProcess::request(std::string_view method, const json* params,
                                           std::optional<std::chrono::milliseconds> limit) {
  // Held until the reply is in or the limit has passed, so ids are given out in the order of
  // sending and notify() cannot slip in between.
  std::lock_guard lock(mutex_);
  const std::uint32_t id = ++request_id_;
  const json message =
      util::jsonrpc::request(id, method, params ? std::optional<json>(*params) : std::nullopt);
  gateway_debug_line("📤 [Docker Gateway] Sending (shared): " + message.dump());
  gateway_debug_line("📥 [Docker Gateway] Waiting for response from shared stdout...");
  const auto started = std::chrono::steady_clock::now();
  // The limit, 30 s unless the caller gives one, starts here; time spent waiting for the mutex
  // does not count towards it or towards the elapsed time in the DEBUG lines.
  auto reply = channel_->request(id, message, limit.value_or(std::chrono::milliseconds(kAnswerLimit)));
  if (!reply) {
    // The DEBUG line shows the channel's own words; the caller gets the gateway's wording.
    gateway_debug_line(fmt::format("❌ [Docker Gateway] Read error after {:.2f}ms: {}", elapsed_ms(started),
                           reply.error().message()));
    return std::unexpected(gateway_failure(reply.error()));
  }
  gateway_debug_line("📥 [Docker Gateway] Successfully parsed JSON response");
  return reply;
}

// Waits for the mutex like a request, but for no reply. A failure is returned in the channel's own
// words, not through gateway_failure().
Status SharedGatewayProcess::notify(std::string_view method) {
  std::lock_guard lock(mutex_);
  const json message = util::jsonrpc::notification(method);
  gateway_debug_line("📤 [Docker Gateway] Sending notification (shared): " + message.dump());
  auto sent = channel_->send(message);
  if (sent) {
    gateway_debug_line("📤 [Docker Gateway] Notification sent and flushed to shared stdin (no response expected)");
  }
  return sent;
}

bool SharedGatewayProcess::running() const { return channel_->running(); }
std::uint32_t SharedGatewayProcess::pid() const { return channel_->pid(); }

DockerGatewayMCPConnection::DockerGatewayMCPConnection(std::string server_name, const db::MCPConnectionType& type)
    : server_name_(std::move(server_name)) {
  // Another kind of connection type leaves these members at their defaults; the constructor does
  // not fail. No process is started before connect().
  if (const auto* gateway = std::get_if<db::MCPConnectionType::DockerGateway>(&type.value)) {
    docker_servers_ = gateway->servers;
    transport_ = gateway->transport;
    port_ = gateway->port;
  }
  gateway_debug_line(fmt::format("🔍 [Docker Gateway] Creating connection for {} with servers: {}", server_name_,
                         quoted_list(docker_servers_)));
}

// Only logs. The child ends when shared_ is destroyed after this body, provided nobody else still
// holds the process.
DockerGatewayMCPConnection::~DockerGatewayMCPConnection() {
  gateway_debug_line(fmt::format("🔌 [Docker Gateway] Dropping connection to {}", server_name_));
}

std::string DockerGatewayMCPConnection::debug_string() const {
  return fmt::format(
      "DockerGatewayMCPConnection {{ server_name: {}, docker_servers: {}, is_connected: {}, "
      "has_shared_process: {} }}",
      json(server_name_).dump(), quoted_list(docker_servers_), is_connected(), shared_ != nullptr);
}

Status DockerGatewayMCPConnection::connect() {
  // A repeated connect() keeps the process it has, without a second start or wait.
  if (shared_) {
    gateway_debug_line(fmt::format("✅ [Docker Gateway] Using existing shared process for {}", server_name_));
    return {};
  }
  auto started = SharedGatewayProcess::start(docker_servers_);
  if (!started) return std::unexpected(std::move(started.error()));
  shared_ = std::move(*started);
  gateway_debug_line(fmt::format("✅ [Docker Gateway] Connected to {} with new shared process", server_name_));
  return {};
}

Result<json> DockerGatewayMCPConnection::initialize() {
  if (!shared_) return fail("Not connected to Docker Gateway");
  // Only what the client serves is advertised: roots, not sampling.
  const json params = {{"capabilities", {{"roots", {{"listChanged", true}}}}},
                       {"clientInfo", {{"name", "orv-core"}, {"version", "1.0.0"}}},
                       {"protocolVersion", "2024-11-05"}};
  return shared_->request("initialize", &params);
}

// In the MCP handshake this comes after the reply to initialize() and before ordinary requests;
// the order is left to the caller.
Status DockerGatewayMCPConnection::send_notification() {
  if (!shared_) return fail("Not connected to Docker Gateway");
  return shared_->notify("notifications/initialized");
}

// A reply without a "result" object, which includes an error reply, or without the member gives an
// empty page and not a failure; list() then stops there. Only items that cannot be read as T are
// an error.
template <typename T>
Result<ListingPage<T>> read_listing_page(const json& reply, std::string_view member) {
  ListingPage<T> page;
  auto result = reply.find("result");
  if (result == reply.end() || !result->is_object()) return page;
  auto items = result->find(member);
  if (items == result->end()) return page;
  auto records = config::json_record::read_value<std::vector<T>>(*items);
  if (!records) return std::unexpected(std::move(records.error()));
  page.items = std::move(*records);
  auto next = result->find("nextCursor");
  // An empty or non-text cursor counts as none, so list() does not ask for another page with it.
  if (next != result->end() && next->is_string() && !next->get_ref<const std::string&>().empty()) {
    page.next_cursor = next->get<std::string>();
  }
  return page;
}

// The template's body is in this source file, so other source files can link only to the types
// instantiated here.
template Result<ListingPage<Tool>> read_listing_page<Tool>(const json&, std::string_view);
template Result<ListingPage<Prompt>> read_listing_page<Prompt>(const json&, std::string_view);
template Result<ListingPage<Resource>> read_listing_page<Resource>(const json&, std::string_view);

// Asks for page after page, passing each reply's cursor to the next request, and joins the items
// in order. With cursors "a" and "b" that is three requests: without params, with "a", with "b".
// If a request or a page fails, the whole listing fails and the pages already read are dropped.
template <typename T>
Result<std::vector<T>> DockerGatewayMCPConnection::list(std::string_view method, std::string_view member) {
  if (!shared_) return fail("Not connected to Docker Gateway");
  std::vector<T> all;
  std::optional<std::string> cursor;
  for (int page = 0; page < kMaxPages; ++page) {
    json params;
    if (cursor) params = {{"cursor", *cursor}};
    // The first request passes a null pointer, so it goes out without any params of its own.
    auto reply = shared_->request(method, cursor ? &params : nullptr);
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto read = read_listing_page<T>(*reply, member);
    if (!read) return std::unexpected(std::move(read.error()));
    std::move(read->items.begin(), read->items.end(), std::back_inserter(all));
    if (!read->next_cursor) break;
    cursor = std::move(read->next_cursor);
  }
  return all;
}

Result<std::vector<Tool>> DockerGatewayMCPConnection::list_tools() { return list<Tool>("tools/list", "tools"); }
Result<std::vector<Prompt>> DockerGatewayMCPConnection::list_prompts() {
  return list<Prompt>("prompts/list", "prompts");
}
Result<std::vector<Resource>> DockerGatewayMCPConnection::list_resources() {
  return list<Resource>("resources/list", "resources");
}

Result<json> DockerGatewayMCPConnection::call_tool(std::string_view name, const json& arguments) {
  // No limit of its own means the 30 s default in SharedGatewayProcess::request().
  return call_tool_limited(name, arguments, std::nullopt);
}

Result<json> DockerGatewayMCPConnection::call_tool_limited(std::string_view name, const json& arguments,
                                                           std::optional<std::chrono::milliseconds> limit) {
  if (!shared_) return fail("Not connected to Docker Gateway");
  gateway_debug_line(fmt::format("🔧 [Docker Gateway] Calling tool '{}' with arguments: {}", name, arguments.dump(2)));
  const auto started = std::chrono::steady_clock::now();
  const json params = {{"arguments", arguments}, {"name", name}};
  auto reply = shared_->request("tools/call", &params, limit);
  // Any reply counts as completed, also one with "error" inside; the caller has to look into it.
  if (reply) {
    gateway_debug_line(fmt::format("✅ [Docker Gateway] Tool call completed in {:.2f}ms, response: {}",
                           elapsed_ms(started), reply->dump(2)));
  } else {
    gateway_debug_line(fmt::format("❌ [Docker Gateway] Tool call failed after {:.2f}ms: {}", elapsed_ms(started),
                           reply.error().message()));
  }
  return reply;
}

// Needs both a process from connect() and a child that still runs, so it can turn false without
// any call on this object.
bool DockerGatewayMCPConnection::is_connected() const { return shared_ && shared_->running(); }

}  // namespace orv::mcp_client
