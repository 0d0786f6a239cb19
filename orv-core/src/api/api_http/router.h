// The route table of the HTTP API and the matching of a request to it.
//
// A pattern is literal segments and ":name" segments; a ":name" segment
// matches exactly one non-empty segment of the request's path and hands its
// percent-decoded text to the handler under `name`. Matching is exact (no
// trailing-slash redirect). A GET route also answers HEAD. Patterns with
// several methods are one path whose methods keep the table's order, which
// is the order of the 405 answer's `Allow` list.
//
// A Router is built once and only read afterwards: thread-safe.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api_http/api.h"

namespace orv::api_http {

using Handler = ApiResponse (*)(const ApiState& state, const ApiRequest& request);

struct Route {
  std::string_view method;
  std::string_view pattern;
  Handler handler = nullptr;
  // Whether the bearer check guards the route (and its path's 405 answer).
  bool bearer = true;
};

struct RouteMatch {
  enum class Kind {
    kUnknownPath,  // 404, empty body, no bearer check
    kFound,        // `handler` serves it
    kWrongMethod,  // 405 with `allow`, after the bearer check when `bearer`
  };
  Kind kind = Kind::kUnknownPath;
  Handler handler = nullptr;
  bool bearer = false;
  std::map<std::string, std::string> params;
  // The path's methods, "GET,HEAD,POST" (HEAD right after GET).
  std::string allow;
  // The matched pattern ("" for an unknown path).
  std::string_view pattern;
};

class Router {
 public:
  // The routes in their order; several rows of one pattern add methods to
  // one path.
  explicit Router(std::span<const Route> routes);

  // `path` is the request target before '?' and '#', as sent (not
  // decoded); `method` as sent (methods compare byte for byte).
  RouteMatch match(std::string_view method, std::string_view path) const;

  // The paths in the order first met, with their methods ("GET,HEAD,POST").
  std::vector<std::pair<std::string, std::string>> paths() const;

 private:
  struct Path {
    std::string pattern;
    std::vector<std::string> segments;
    std::vector<std::pair<std::string, Handler>> methods;
    bool bearer = true;
  };
  std::vector<Path> paths_;
};

namespace routes {
// GET /health and GET /openapi.json, outside the bearer check.
std::span<const Route> public_routes();
// The 34 method routes of the /api paths, in the table's order; all behind
// the bearer check but GET /api/oauth/callback, which a redirected browser
// reaches without the token (it is guarded by its one-time state).
std::span<const Route> api_routes();
// The public routes then the /api routes.
Router router();
}  // namespace routes

}  // namespace orv::api_http
