// The loopback HTTP transport of the MCP server (see serve.h).
#include "mcp_http/serve.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "assistant_clients/client_ctx.h"
#include "channel/json_depth.h"
#include "db/database.h"
#include "hosts/disclosure.h"
#include "mcp_http/console_token.h"
#include "mcp_http/rate_limit.h"
#include "mcp_server/context.h"
#include "mcp_server/handler.h"
#include "net/http_server.h"
#include "net/loopback.h"
#include "tool_call/egress_audit.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::mcp_http {

using nlohmann::json;

namespace {

// Enough workers that tool calls waiting for a slot never hold up quick
// requests (connections wait in the front, not on a worker).
constexpr std::size_t kServerThreads = 64;

// Admits at most `limit` holders at once, in the order they asked.
class FifoSlots {
 public:
  explicit FifoSlots(int limit) : limit_(limit) {}
  void acquire() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    changed_.wait(lock, [&] { return ticket == admitted_ && active_ < limit_; });
    ++admitted_;
    ++active_;
    changed_.notify_all();
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      --active_;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t admitted_ = 0;
  int active_ = 0;
  const int limit_;
};

struct SlotHold {
  FifoSlots* slots = nullptr;
  explicit SlotHold(FifoSlots* s) : slots(s) {
    if (slots) slots->acquire();
  }
  ~SlotHold() {
    if (slots) slots->release();
  }
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;
};

constexpr const char* kJsonType = "application/json";

// How much of a body past the limit is read and dropped before the
// connection is cut instead of answered.
constexpr std::size_t kMaxDrainBytes = std::size_t{64} << 20;

void send_json(net::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump() + "\n", kJsonType);
}

void send_unauthorized(net::Response& res) {
  res.set_header("WWW-Authenticate", "Bearer realm=\"orv-mcp\"");
  send_json(res, 401, json{{"error", "unauthorized"}, {"ok", false}});
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

// The host of a "host[:port]" authority ("[::1]:8787" gives "::1"); nothing
// when the authority is malformed.
std::optional<std::string_view> authority_host(std::string_view authority) {
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
    return authority.substr(1, close - 1);
  }
  const auto colon = authority.find(':');
  if (colon != std::string_view::npos && authority.find(':', colon + 1) != std::string_view::npos)
    return std::nullopt;
  return authority.substr(0, colon);
}

// Whether the request may come from where it says: a Host that is a
// loopback name, and an Origin, when there is one, of a loopback host.
bool allowed_origin(const net::Request& req) {
  if (!req.has_header("Host")) return false;
  const std::string host_value = req.get_header_value("Host");
  auto host = authority_host(host_value);
  if (!host || !net::is_loopback_host(*host)) return false;
  if (!req.has_header("Origin")) return true;
  const std::string origin_value = req.get_header_value("Origin");
  std::string_view origin = origin_value;
  const auto scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::string scheme = ascii_lower(origin.substr(0, scheme_end));
  if (scheme != "http" && scheme != "https") return false;
  std::string_view authority = origin.substr(scheme_end + 3);
  if (authority.ends_with('/')) authority.remove_suffix(1);
  if (authority.find('/') != std::string_view::npos) return false;
  auto origin_host = authority_host(authority);
  return origin_host && net::is_loopback_host(*origin_host);
}

bool is_json_content_type(const net::Request& req) {
  if (!req.has_header("Content-Type")) return false;
  std::string type = ascii_lower(req.get_header_value("Content-Type"));
  type = std::string(util::trim(type.substr(0, type.find(';'))));
  return type == "application/json";
}

bool known_protocol_version(std::string_view version) {
  return version == "2024-11-05" || version == "2025-03-26" || version == "2025-06-18" ||
         version == "2025-11-25";
}

}  // namespace

std::string internal_error_line(const Error& error) {
  std::string_view text = error.message();
  if (text.empty()) return "error";
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    std::size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) {
      if (!out.empty()) out += ' ';
      out.append(line.substr(start, i - start));
    }
  }
  return out.empty() ? "request failed" : out;
}

struct HttpServer::Impl {
  std::string owner_token;
  std::string vault;  // the launch vault, as given
  mcp_server::ToolProfile profile;
  std::string profile_name;
  std::shared_ptr<const mcp_server::ServerContext> context;
  std::shared_ptr<db::Database> database;
  RateTable rate_table;
  FifoSlots tool_slots{kMaxConcurrentToolCalls};
  std::unique_ptr<net::HttpServer> front;

  void health(net::Response& res) {
    send_json(res, 200, json{{"ok", true}, {"service", "orv-mcp-egress"}});
  }

  std::optional<assistant_clients::ClientCtx> authenticate(const net::Request& req) {
    // The first "authorization" field; header names compare without case.
    std::string value;
    if (auto it = req.headers.find("Authorization"); it != req.headers.end()) value = it->second;
    const std::string_view token = assistant_clients::bearer_token(value);
    return assistant_clients::ClientCtx::resolve(*database, token, owner_token, profile_name, vault);
  }

  // Every request: the origin and host first; then GET /health, which needs
  // no token; then the token; then the route.
  // The front has read the whole request; a body past the limit was read
  // and dropped (`body_over_limit`).
  void route(const net::Request& req, bool body_over_limit, net::Response& res) {
    if (!allowed_origin(req)) {
      send_json(res, 403, json{{"error", "forbidden"}, {"ok", false}});
      return;
    }
    if (req.method == "GET" && req.path == "/health") return health(res);
    auto client = authenticate(req);
    if (!client) return send_unauthorized(res);
    if (req.path == "/mcp" && req.method == "POST") return post_mcp(req, body_over_limit, res, *client);
    if (req.path == "/mcp" || req.path == "/health") {
      res.set_header("Allow", req.path == "/mcp" ? "POST" : "GET");
      send_json(res, 405, json{{"error", "method not allowed"}, {"ok", false}});
      return;
    }
    send_json(res, 404, json{{"error", "not found"}, {"ok", false}});
  }

  void post_mcp(const net::Request& req, bool body_over_limit, net::Response& res,
                const assistant_clients::ClientCtx& client) {
    if (req.has_header("MCP-Protocol-Version") &&
        !known_protocol_version(req.get_header_value("MCP-Protocol-Version"))) {
      send_json(res, 400,
                mcp_server::error_reply(nullptr, -32600,
                                        "Unsupported MCP-Protocol-Version: " +
                                            req.get_header_value("MCP-Protocol-Version")));
      return;
    }
    if (!is_json_content_type(req)) {
      res.status = 415;
      res.set_content("the body must be JSON (Content-Type: application/json)\n", "text/plain");
      return;
    }
    const std::string& body = req.body;
    const bool too_large = body_over_limit || body.size() > kMaxBodyBytes;
    if (too_large) {
      res.status = 413;
      res.set_content("the body is larger than 16 MiB\n", "text/plain");
      return;
    }
    if (!channel::json_nesting_within(body))
      return send_json(res, 400,
                       mcp_server::error_reply(nullptr, -32700, std::string(channel::kJsonTooDeep)));
    auto parsed = util::parse_json(body);
    if (!parsed) return send_json(res, 400, mcp_server::error_reply(nullptr, -32700, "Parse error"));
    const json& message = *parsed;
    if (!message.is_object())
      return send_json(res, 400, mcp_server::error_reply(nullptr, -32600, "Invalid Request"));
    handle_message(message, res, client);
  }

  mcp_server::ToolProfile profile_in_force(const assistant_clients::ClientCtx& client) const {
    if (client.is_owner) return profile;
    auto parsed = mcp_server::ToolProfile::parse(client.profile);
    if (!parsed) return mcp_server::ToolProfile::Memory{false};
    return *parsed;
  }

  void handle_message(const json& message, net::Response& res,
                      const assistant_clients::ClientCtx& client) {
    const auto method_it = message.find("method");
    const std::string method =
        method_it != message.end() && method_it->is_string() ? method_it->get<std::string>() : "";
    const auto id_it = message.find("id");
    const mcp_server::ToolProfile in_force = profile_in_force(client);
    // Only a minted token that names a vault holds its client there; the
    // owner's token sees the launch vault unheld.
    const mcp_server::Caller caller{.vault = client.vault,
                                    .vault_held = !client.is_owner && !client.vault.empty(),
                                    .profile = in_force.name()};
    // Only tool calls take a slot: everything else is quick.
    FifoSlots* slots = method == "tools/call" ? &tool_slots : nullptr;

    if (id_it == message.end() || id_it->is_null()) {
      if (!mcp_server::check_profile(in_force, message)) {
        SlotHold hold(slots);
        (void)mcp_server::handle_request(message, caller, *context);
      }
      res.status = 202;
      return;
    }
    const json id = *id_it;
    if (method_it == message.end() || !method_it->is_string())
      return send_json(res, 400, mcp_server::error_reply(id, -32600, "Invalid Request"));

    const tool_call::Subject subject{client.client_id, in_force.name(), client.vault, client.label,
                                     tool_call::Transport::Http};
    const std::optional<tool_call::AuditedCall> audited = tool_call::audited_call(message);

    if (audited && !client.is_owner) {
      const Ceiling ceiling = ceiling_of(client.rate_limit_per_min);
      const RateDecision decision =
          check_rate_limit(rate_table, client.client_id, ceiling.applies, ceiling.per_minute);
      if (const auto* refused = std::get_if<RateRefused>(&decision)) {
        if (refused->first_refusal)
          tool_call::record_egress(*database, subject, audited->tool,
                                   tool_call::EgressOutcome::Limited, audited->arguments,
                                   std::nullopt);
        res.set_header("Retry-After", std::to_string(refused->retry_after_secs));
        send_json(res, 429,
                  mcp_server::error_reply(
                      id, -32000,
                      fmt::format("rate limited (this client's ceiling); retry in ~{}s",
                                  refused->retry_after_secs)));
        return;
      }
    }

    if (auto denial = mcp_server::check_profile(in_force, message)) {
      if (audited)
        tool_call::record_egress(*database, subject, audited->tool,
                                 tool_call::EgressOutcome::Denied, audited->arguments,
                                 std::nullopt);
      return send_json(res, 200, *denial);
    }

    const auto started = std::chrono::steady_clock::now();
    Result<json> reply = [&] {
      SlotHold hold(slots);
      return mcp_server::handle_request(message, caller, *context);
    }();
    const auto elapsed = std::chrono::steady_clock::now() - started;

    if (audited) {
      const tool_call::EgressOutcome outcome =
          reply ? tool_call::outcome_of_reply(*reply) : tool_call::EgressOutcome::Error;
      tool_call::record_egress(
          *database, subject, audited->tool, outcome, audited->arguments,
          tool_call::duration_millis(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)));
    }
    if (!reply)
      return send_json(res, 200,
                       mcp_server::error_reply(
                           id, -32603, "internal error: " + internal_error_line(reply.error())));
    send_json(res, 200, mcp_server::apply_profile_to_result(in_force, method, std::move(*reply)));
  }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { stop(); }

std::uint16_t HttpServer::port() const { return impl_->front->port(); }

Status HttpServer::wait() {
  if (auto waited = impl_->front->wait(); !waited)
    return fail(waited.error().context("the MCP HTTP listener stopped accepting connections"));
  return {};
}

void HttpServer::stop() {
  if (impl_ && impl_->front) impl_->front->stop();
}

Result<std::unique_ptr<HttpServer>> HttpServer::start(const ServeOptions& options) {
  if (!options.db) return fail("the MCP HTTP server needs the core database");
  auto impl = std::make_unique<Impl>();

  auto token = console_token(options.project_folder);
  if (!token) return fail(token.error());
  impl->owner_token = *token;

  (void)tool_call::prune_egress(*options.db, tool_call::kRetentionDays);

  auto context = mcp_server::new_brain_loader(options.db, options.memory_db);
  if (!context) return fail(context.error());
  const hosts::Disclosure disclosure =
      hosts::local_disclosure(hosts::Audience::self(), options.vault).disclosure;
  const std::string chosen(util::trim(
      disclosure.kind == hosts::Disclosure::Kind::Vault ? disclosure.name : options.vault));
  if (!chosen.empty()) context->vault = chosen;
  impl->context = std::make_shared<const mcp_server::ServerContext>(std::move(*context));

  impl->vault = options.vault;
  impl->profile = options.profile;
  impl->profile_name = options.profile.name();
  impl->database = options.db;

  Impl* self = impl.get();
  net::ServerOptions front;
  front.port = options.port;
  front.workers = kServerThreads;
  front.max_body = kMaxBodyBytes;
  front.max_drain = kMaxDrainBytes;
  front.handler = [self](const net::Request& req, bool body_over_limit,
                         net::Response& res) { self->route(req, body_over_limit, res); };
  auto started = net::HttpServer::start(std::move(front));
  if (!started) return fail(started.error());
  impl->front = std::move(*started);
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

Status serve(const ServeOptions& options) {
  auto server = HttpServer::start(options);
  if (!server) return fail(server.error());
  std::fprintf(stderr, "[orv-mcp] MCP egress on http://127.0.0.1:%u/mcp (profile: %s, vault: %s)\n",
               static_cast<unsigned>((*server)->port()), options.profile.name().c_str(),
               options.vault.c_str());
  std::fprintf(stderr,
               "[orv-mcp] token: .orv/console.token \u2014 clients authenticate with Bearer\n");
  std::fflush(stderr);
  return (*server)->wait();
}

}  // namespace orv::mcp_http
