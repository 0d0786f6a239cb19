// The route table and its matcher.
#include "api_http/router.h"

#include <array>

#include "api_http/routes.h"
#include "net/http_server.h"

namespace orv::api_http {

namespace {

// Splits a pattern and a request path by the same rule, so match can compare them position by
// position. The first character is skipped unread, so the caller must pass a text that starts with
// '/'. An empty text would make substr throw. "/" gives one empty segment, and "/a//b" gives "a",
// "", "b".
std::vector<std::string> split_segments(std::string_view path) {
  std::vector<std::string> out;
  // "/a/b" gives "a", "b"; "/a/" gives "a", "" (so a trailing slash never
  // matches a pattern without one).
  std::size_t start = 1;
  while (true) {
    const auto slash = path.find('/', start);
    // When no slash is left, the rest of the path is the last segment. It is added even when
    // empty, which is how a trailing slash stays visible to the matcher.
    out.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Keeps the order of the table's rows: GET, PATCH, DELETE gives "GET,HEAD,PATCH,DELETE". HEAD has
// no row of its own in the table; it is added here because match lets a GET row answer it.
std::string allow_list(const std::vector<std::pair<std::string, Handler>>& methods) {
  std::string out;
  for (const auto& [method, handler] : methods) {
    (void)handler;
    if (!out.empty()) out += ',';
    out += method;
    if (method == "GET") out += ",HEAD";
  }
  return out;
}

}  // namespace

// Copies the pattern and method texts, so the routes passed in need not outlive the constructor.
Router::Router(std::span<const Route> routes) {
  for (const Route& route : routes) {
    // Points into paths_, which push_back may reallocate, so it is looked up afresh for each route
    // and not kept across iterations.
    Path* path = nullptr;
    for (Path& p : paths_)
      if (p.pattern == route.pattern) path = &p;
    if (!path) {
      Path fresh;
      fresh.pattern = std::string(route.pattern);
      fresh.segments = split_segments(route.pattern);
      // The flag comes from the first row of a pattern; later rows add only their method. Rows
      // sharing a pattern must therefore agree on it.
      fresh.bearer = route.bearer;
      paths_.push_back(std::move(fresh));
      path = &paths_.back();
    }
    path->methods.emplace_back(std::string(route.method), route.handler);
  }
}

// Picks the path first and looks at the method only afterwards, so a more literal pattern wins
// even if only a less literal one has the method. The returned pattern is a view into this Router
// and must not outlive it.
RouteMatch Router::match(std::string_view method, std::string_view path) const {
  RouteMatch out;
  if (!path.starts_with('/')) return out;
  const std::vector<std::string> segments = split_segments(path);
  const Path* best = nullptr;
  // For each candidate, which of its segments are literal: at the first
  // place where two candidates differ, the literal one wins.
  std::vector<bool> best_literals;
  for (const Path& p : paths_) {
    if (p.segments.size() != segments.size()) continue;
    bool fits = true;
    std::vector<bool> literals;
    for (std::size_t i = 0; i < segments.size() && fits; ++i) {
      const std::string& want = p.segments[i];
      const bool param = want.starts_with(':');
      literals.push_back(!param);
      // Segments are compared undecoded, and an empty one never fills a parameter.
      fits = param ? !segments[i].empty() : want == segments[i];
    }
    if (!fits) continue;
    // vector<bool> compares lexicographically with true above false: for "/x/new" the pattern
    // "/x/new" gives {true, true} and beats "/x/:id" with {true, false}. On a tie the pattern met
    // first stays.
    if (!best || literals > best_literals) {
      best = &p;
      best_literals = std::move(literals);
    }
  }
  if (!best) return out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string& want = best->segments[i];
    // Decoding comes after the split, so "a%2Fb" stays one segment and reaches the handler as
    // "a/b". substr(1) drops the colon from the name.
    if (want.starts_with(':')) out.params[want.substr(1)] = net::decode_path(segments[i]);
  }
  out.pattern = best->pattern;
  out.bearer = best->bearer;
  out.allow = allow_list(best->methods);
  for (const auto& [m, handler] : best->methods) {
    if (m == method || (method == "HEAD" && m == "GET")) {
      out.kind = RouteMatch::Kind::kFound;
      out.handler = handler;
      // An exact method beats HEAD's borrowing of GET.
      if (m == method) break;
    }
  }
  if (out.kind != RouteMatch::Kind::kFound) {
    out.kind = RouteMatch::Kind::kWrongMethod;
    // Only a found route hands out parameters; pattern, bearer and allow stay set for the 405
    // answer.
    out.params.clear();
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> Router::paths() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Path& p : paths_) out.emplace_back(p.pattern, allow_list(p.methods));
  return out;
}

namespace routes {

namespace {

constexpr std::array kPublic{
    Route{"GET", "/health", &health::health, false},
    Route{"GET", "/openapi.json", &openapi_json, false},
};

// A row without a fourth value takes Route's default and is guarded by the bearer check. Row order
// shows in paths() and in the Allow lists, both of which the tests compare exactly.
constexpr std::array kApi{
    Route{"POST", "/api/memory/search", &memory::search},
    Route{"POST", "/api/memory/flush", &memory::flush},
    Route{"POST", "/api/v2/memory/recall", &memory::recall_v2},
    Route{"POST", "/api/v2/channels/turns", &channels::record_turn_handler},
    Route{"POST", "/api/intents/analyze", &intents::analyze},
    Route{"POST", "/api/brain/execute", &brain::execute},
    Route{"GET", "/api/servers", &servers::list},
    Route{"POST", "/api/servers", &servers::register_server},
    Route{"DELETE", "/api/servers/:name", &servers::remove},
    Route{"PATCH", "/api/servers/:name/active", &servers::set_active},
    Route{"GET", "/api/routing/stats", &servers::routing_stats},
    Route{"GET", "/api/tools", &tools::list},
    Route{"GET", "/api/tools/:tool_name/schema", &tools::schema},
    Route{"POST", "/api/tools/call", &tools::call},
    Route{"GET", "/api/oauth/status", &oauth::status},
    Route{"POST", "/api/oauth/credentials", &oauth::credentials},
    Route{"POST", "/api/oauth/start", &oauth::start},
    Route{"GET", "/api/oauth/callback", &oauth::callback, false},
    Route{"POST", "/api/oauth/revoke", &oauth::revoke},
    Route{"POST", "/api/oauth/switch-account", &oauth::switch_account},
    Route{"GET", "/api/automations", &automations::list},
    Route{"POST", "/api/automations", &automations::create},
    Route{"GET", "/api/automations/:id", &automations::get},
    Route{"PATCH", "/api/automations/:id", &automations::update},
    Route{"DELETE", "/api/automations/:id", &automations::delete_},
    Route{"POST", "/api/automations/:id/run", &automations::run},
    Route{"POST", "/api/automations/:id/reset-state", &automations::reset_state},
    Route{"GET", "/api/schedule", &schedule::list},
    Route{"POST", "/api/schedule", &schedule::add},
    Route{"DELETE", "/api/schedule/:id", &schedule::delete_},
    Route{"GET", "/api/hooks", &hooks::list},
    Route{"POST", "/api/hooks", &hooks::create},
    Route{"DELETE", "/api/hooks/:id", &hooks::delete_},
    Route{"POST", "/api/hooks/:id/toggle", &hooks::toggle},
};

}  // namespace

std::span<const Route> public_routes() { return kPublic; }
std::span<const Route> api_routes() { return kApi; }

Router router() {
  std::vector<Route> all(kPublic.begin(), kPublic.end());
  all.insert(all.end(), kApi.begin(), kApi.end());
  return Router(all);
}

}  // namespace routes

}  // namespace orv::api_http
