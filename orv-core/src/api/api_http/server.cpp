// The HTTP API's server task and the order of checks of each request.
#include "api_http/server.h"

#include <fmt/format.h>

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "daemon/daemon_state.h"
#include "db/database.h"
#include "mcp_http/console_token.h"
#include "util/env.h"

namespace orv::api_http {

namespace {

// Enough threads that a slow tool call or automation run never holds up
// the quick routes; connections wait in the server's poll loop, not here.
constexpr std::size_t kWorkers = 32;
// How much of a body past the limit is read and dropped so that the client
// still gets its 413; past it the connection is cut.
constexpr std::size_t kMaxDrainBytes = std::size_t{64} << 20;

constexpr std::string_view kPreflightMethods = "GET, POST, PATCH, DELETE";
constexpr std::string_view kPreflightHeaders = "Authorization, Content-Type";

void write_answer(const ApiResponse& answer, net::Response& response) {
  response.status = answer.status;
  if (!answer.content_type.empty()) {
    response.set_content(answer.body, answer.content_type);
  } else {
    response.body = answer.body;
  }
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
}

// Whatever the handler throws becomes its 500 answer.
ApiResponse run_handler(Handler handler, const ApiState& state, const ApiRequest& request) {
  try {
    return handler(state, request);
  } catch (const std::exception& e) {
    return error_answer(500, e.what());
  } catch (...) {
    return error_answer(500, "the handler failed");
  }
}

}  // namespace

Result<std::uint16_t> api_port() {
  const auto value = env::get("ORV_API_PORT");
  if (!value || value->empty()) return kDefaultPort;
  unsigned long port = 0;
  bool digits = value->size() <= 5;
  for (char c : *value) {
    if (c < '0' || c > '9') {
      digits = false;
      break;
    }
    port = port * 10 + static_cast<unsigned long>(c - '0');
  }
  if (!digits || port > 65535)
    return fail(fmt::format("ORV_API_PORT is not a port number (0 to 65535): \"{}\"", *value));
  return static_cast<std::uint16_t>(port);
}

Api::Api(ApiState state, auth::OriginPolicy policy, Router router)
    : state_(std::move(state)), policy_(std::move(policy)), router_(std::move(router)) {}

void Api::answer(const net::Request& request, bool body_over_limit, net::Response& response) const {
  const auth::OriginCheck origin = auth::check_origin(request, policy_);
  ApiResponse out;
  if (origin == auth::OriginCheck::kRefused) {
    out = auth::origin_refused();
  } else if (!auth::host_allowed(request, policy_.port)) {
    out = auth::host_refused();
  } else if (origin == auth::OriginCheck::kAllowed && request.method == "OPTIONS") {
    out.status = 200;
    out.content_type.clear();
    out.headers.emplace_back("Access-Control-Allow-Methods", std::string(kPreflightMethods));
    out.headers.emplace_back("Access-Control-Allow-Headers", std::string(kPreflightHeaders));
  } else {
    out = route(request, body_over_limit);
  }
  if (origin == auth::OriginCheck::kAllowed) {
    out.headers.emplace_back("Access-Control-Allow-Origin", request.get_header_value("Origin"));
    out.headers.emplace_back("Vary", "Origin");
  }
  write_answer(out, response);
}

ApiResponse Api::route(const net::Request& request, bool body_over_limit) const {
  std::string_view target = request.target;
  target = target.substr(0, target.find('#'));
  const auto question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

  RouteMatch match = router_.match(request.method, path);
  ApiResponse bare;
  bare.content_type.clear();
  if (match.kind == RouteMatch::Kind::kUnknownPath) {
    bare.status = 404;
    return bare;
  }
  if (match.bearer) {
    if (auto refused = auth::require_bearer(request, state_.console_token)) return *refused;
  }
  if (match.kind == RouteMatch::Kind::kWrongMethod) {
    bare.status = 405;
    bare.headers.emplace_back("Allow", match.allow);
    return bare;
  }
  if (body_over_limit) return text_answer(413, "Failed to buffer the request body: length limit exceeded");
  ApiRequest api_request;
  api_request.http = &request;
  api_request.params = std::move(match.params);
  api_request.query = std::string(query);
  return run_handler(match.handler, state_, api_request);
}

Status serve(const std::filesystem::path& root, std::shared_ptr<db::Database> memory_db,
             std::shared_ptr<daemon::DaemonState> daemon) {
  auto token = mcp_http::console_token(root);
  if (!token) return fail(token.error());
  auto core = db::Database::open_existing((root / "orv-core.db").string());
  if (!core) return fail("failed to open orv-core.db: " + core.error().message());

  ApiState state;
  state.console_token = *token;
  state.root = root;
  state.core_db = std::move(*core);
  state.memory_db = std::move(memory_db);
  state.daemon = std::move(daemon);

  auto port = api_port();
  if (!port) return fail(port.error());

  // With port 0 the bound port is known only once the server runs, and the
  // Host check needs it: until the Api is in place (before the listening
  // line, so before any client can know the port) requests get 503.
  struct Holder {
    std::mutex mu;
    std::shared_ptr<const Api> api;
  };
  auto holder = std::make_shared<Holder>();
  net::ServerOptions options;
  options.port = *port;
  options.workers = kWorkers;
  options.max_body = kMaxBodyBytes;
  options.max_drain = kMaxDrainBytes;
  options.request_deadline = kRequestDeadline;
  options.handler = [holder](const net::Request& request, bool body_over_limit, net::Response& response) {
    std::shared_ptr<const Api> api;
    {
      std::lock_guard lock(holder->mu);
      api = holder->api;
    }
    if (!api) {
      response.status = 503;
      return;
    }
    api->answer(request, body_over_limit, response);
  };
  auto server = net::HttpServer::start(std::move(options));
  if (!server) return fail(server.error());
  const std::uint16_t bound = (*server)->port();
  state.port = bound;
  auto api = std::make_shared<const Api>(std::move(state), auth::origin_policy(root, bound), routes::router());
  {
    std::lock_guard lock(holder->mu);
    holder->api = std::move(api);
  }
  fmt::print(stderr, "[orv-core] HTTP API listening on 127.0.0.1:{}\n", bound);
  return (*server)->wait();
}

Status serve(const std::shared_ptr<daemon::DaemonState>& daemon) {
  if (!daemon) return fail("the HTTP API has no daemon state");
  return serve(daemon->root, daemon->memory_db, daemon);
}

}  // namespace orv::api_http
