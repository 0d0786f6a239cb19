// The daemon's local HTTP API: the console's and the gateway's JSON
// interface on 127.0.0.1, port 8766 (ORV_API_PORT moves it; 0 takes any
// free port). serve() runs it for the daemon's life; Api answers one request
// through the whole order of checks, without a socket, for the server and
// for tests.
//
// Per request, in this order: the Origin check (403), the Host check (403),
// a CORS preflight of an allowed origin (200), the route match (404, empty),
// the bearer check (401), the method (405 with Allow, empty), the body limit
// (413), the handler (a throw answers 500). Answers to an allowed origin
// carry its Access-Control-Allow-Origin and "Vary: Origin". Nothing is
// logged for ordinary requests.
//
// Thread-safe: an Api is fixed once built; requests run side by side.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "api_http/api.h"
#include "api_http/auth.h"
#include "api_http/router.h"
#include "net/http_server.h"
#include "util/error.h"

namespace orv::api_http {

inline constexpr std::uint16_t kDefaultPort = 8766;
// Bodies past this are answered 413.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{8} << 20;
// A client whose request has not fully arrived by then is dropped.
inline constexpr std::chrono::seconds kRequestDeadline{10};

// The port to bind: ORV_API_PORT when set (0 to 65535, decimal digits
// only), else 8766; an error names a value that is not a port.
Result<std::uint16_t> api_port();

class Api {
 public:
  Api(ApiState state, auth::OriginPolicy policy, Router router);

  // Answers one whole request; `body_over_limit` says the body went past
  // the limit and was dropped.
  void answer(const net::Request& request, bool body_over_limit, net::Response& response) const;

  const ApiState& state() const { return state_; }

 private:
  ApiResponse route(const net::Request& request, bool body_over_limit) const;

  ApiState state_;
  auth::OriginPolicy policy_;
  Router router_;
};

// Loads the console token of `root`, opens <root>/orv-core.db, binds the
// port and writes "[orv-core] HTTP API listening on 127.0.0.1:<port>" to
// standard error; then serves until the server fails. Returns the error of
// whichever step failed (for the database: "failed to open orv-core.db: …").
Status serve(const std::filesystem::path& root, std::shared_ptr<db::Database> memory_db,
             std::shared_ptr<daemon::DaemonState> daemon = nullptr);

// The same for the daemon's state: its project folder, its memory.db
// writer and its read pool.
Status serve(const std::shared_ptr<daemon::DaemonState>& daemon);

}  // namespace orv::api_http
