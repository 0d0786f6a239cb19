// The route table and the matching of methods and paths to it.
#include "api_http/router.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api_http/routes.h"

namespace orv::api_http {
namespace {

using Kind = RouteMatch::Kind;
namespace r = routes;

// Compares whole vectors, so a missing, extra or reordered path fails, as does a changed method
// order. The 36 rows of the two tables fold into 30 paths, because rows sharing a pattern are
// merged.
TEST(ApiRouteTable, HoldsEveryPathWithItsMethodsInTheTablesOrder) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"/health", "GET,HEAD"},
      {"/openapi.json", "GET,HEAD"},
      {"/api/memory/search", "POST"},
      {"/api/memory/flush", "POST"},
      {"/api/v2/memory/recall", "POST"},
      {"/api/v2/channels/turns", "POST"},
      {"/api/intents/analyze", "POST"},
      {"/api/brain/execute", "POST"},
      {"/api/servers", "GET,HEAD,POST"},
      {"/api/servers/:name", "DELETE"},
      {"/api/servers/:name/active", "PATCH"},
      {"/api/routing/stats", "GET,HEAD"},
      {"/api/tools", "GET,HEAD"},
      {"/api/tools/:tool_name/schema", "GET,HEAD"},
      {"/api/tools/call", "POST"},
      {"/api/oauth/status", "GET,HEAD"},
      {"/api/oauth/credentials", "POST"},
      {"/api/oauth/start", "POST"},
      {"/api/oauth/callback", "GET,HEAD"},
      {"/api/oauth/revoke", "POST"},
      {"/api/oauth/switch-account", "POST"},
      {"/api/automations", "GET,HEAD,POST"},
      {"/api/automations/:id", "GET,HEAD,PATCH,DELETE"},
      {"/api/automations/:id/run", "POST"},
      {"/api/automations/:id/reset-state", "POST"},
      {"/api/schedule", "GET,HEAD,POST"},
      {"/api/schedule/:id", "DELETE"},
      {"/api/hooks", "GET,HEAD,POST"},
      {"/api/hooks/:id", "DELETE"},
      {"/api/hooks/:id/toggle", "POST"},
  };
  EXPECT_EQ(r::router().paths(), expected);
  EXPECT_EQ(r::public_routes().size(), 2u);
  EXPECT_EQ(r::api_routes().size(), 34u);
  // Counts the flag on the table rows themselves, before a Router merges them by pattern. A new
  // route changes this number or the total above, so both must be updated with the table.
  std::size_t guarded = 0;
  for (const Route& route : r::api_routes()) guarded += route.bearer ? 1 : 0;
  EXPECT_EQ(guarded, 33u);  // all but the OAuth callback
}

// One request and the outcome expected of it. The defaults suit an unknown path: no handler, no
// methods, no parameters. `allow` is compared only for wrong-method cases, so found cases may
// leave it empty although the router fills it.
struct MatchCase {
  std::string method;
  std::string path;
  Kind kind;
  Handler handler = nullptr;
  std::string allow = {};
  std::vector<std::pair<std::string, std::string>> params = {};
};

TEST(ApiRouteTable, MatchesMethodsAndOneSegmentParameters) {
  // The unknown paths fail at different steps. "*" and "api/servers" lack the leading slash and
  // are refused before splitting. "/api/hooks/" has as many segments as "/api/hooks/:id", but its
  // last one is empty. "/api/tools/a/b/schema" has five segments, and no pattern is that long.
  // "get" does reach its path, but methods are compared byte for byte, so it gets the 405 result.
  const std::vector<MatchCase> cases = {
      {"GET", "/health", Kind::kFound, &r::health::health},
      {"HEAD", "/health", Kind::kFound, &r::health::health},
      {"GET", "/openapi.json", Kind::kFound, &r::openapi_json},
      {"POST", "/health", Kind::kWrongMethod, nullptr, "GET,HEAD"},
      {"GET", "/api/servers", Kind::kFound, &r::servers::list},
      {"HEAD", "/api/servers", Kind::kFound, &r::servers::list},
      {"POST", "/api/servers", Kind::kFound, &r::servers::register_server},
      {"PUT", "/api/servers", Kind::kWrongMethod, nullptr, "GET,HEAD,POST"},
      {"get", "/api/servers", Kind::kWrongMethod, nullptr, "GET,HEAD,POST"},
      {"DELETE", "/api/servers/my%20server", Kind::kFound, &r::servers::remove, {}, {{"name", "my server"}}},
      {"DELETE", "/api/servers/a%2Fb", Kind::kFound, &r::servers::remove, {}, {{"name", "a/b"}}},
      {"PATCH", "/api/servers/x/active", Kind::kFound, &r::servers::set_active, {}, {{"name", "x"}}},
      {"GET", "/api/tools/t%C3%A9/schema", Kind::kFound, &r::tools::schema, {}, {{"tool_name", "t\xC3\xA9"}}},
      {"POST", "/api/tools/call", Kind::kFound, &r::tools::call},
      {"GET", "/api/tools/call", Kind::kWrongMethod, nullptr, "POST"},
      {"GET", "/api/automations/5", Kind::kFound, &r::automations::get, {}, {{"id", "5"}}},
      {"PATCH", "/api/automations/5", Kind::kFound, &r::automations::update, {}, {{"id", "5"}}},
      {"DELETE", "/api/automations/5", Kind::kFound, &r::automations::delete_, {}, {{"id", "5"}}},
      {"POST", "/api/automations/5", Kind::kWrongMethod, nullptr, "GET,HEAD,PATCH,DELETE"},
      {"POST", "/api/automations/abc/run", Kind::kFound, &r::automations::run, {}, {{"id", "abc"}}},
      {"GET", "/api/memory/search", Kind::kWrongMethod, nullptr, "POST"},
      {"GET", "/api/oauth/callback", Kind::kFound, &r::oauth::callback},
      {"POST", "/api/hooks/7/toggle", Kind::kFound, &r::hooks::toggle, {}, {{"id", "7"}}},
      // Exact matching: no trailing slash, no empty or multi-segment
      // parameter, no case folding of the path.
      {"GET", "/api/hooks/", Kind::kUnknownPath},
      {"GET", "/health/", Kind::kUnknownPath},
      {"DELETE", "/api/servers/", Kind::kUnknownPath},
      {"PATCH", "/api/servers//active", Kind::kUnknownPath},
      {"GET", "/api/tools/a/b/schema", Kind::kUnknownPath},
      {"GET", "/API/servers", Kind::kUnknownPath},
      {"GET", "/nope", Kind::kUnknownPath},
      {"GET", "/", Kind::kUnknownPath},
      {"OPTIONS", "*", Kind::kUnknownPath},
      {"GET", "api/servers", Kind::kUnknownPath},
  };
  // One router serves all the cases; match is const and keeps nothing between calls.
  const Router router = r::router();
  for (const auto& c : cases) {
    // Names the failing request in the output, since the expectations below share their lines
    // across all cases.
    SCOPED_TRACE(c.method + " " + c.path);
    const RouteMatch m = router.match(c.method, c.path);
    EXPECT_EQ(m.kind, c.kind);
    // For unknown paths and wrong methods this checks that the handler stays null.
    EXPECT_EQ(m.handler, c.handler);
    if (c.kind == Kind::kWrongMethod) {
      EXPECT_EQ(m.allow, c.allow);
    }
    // Built as a map because RouteMatch holds its parameters in one. The check runs for every
    // kind: POST /api/automations/5 fits a pattern with a parameter, yet must come back with none,
    // since the method is wrong.
    const std::map<std::string, std::string> params(c.params.begin(), c.params.end());
    EXPECT_EQ(m.params, params);
  }
}

// Checks the flag on the match result, which is what a caller of match sees, rather than on the
// table rows.
TEST(ApiRouteTable, GuardsEveryApiPathButTheOauthCallback) {
  const Router router = r::router();
  EXPECT_FALSE(router.match("GET", "/health").bearer);
  EXPECT_FALSE(router.match("GET", "/openapi.json").bearer);
  EXPECT_TRUE(router.match("GET", "/api/servers").bearer);
  EXPECT_TRUE(router.match("PUT", "/api/servers").bearer);  // the 405 too
  EXPECT_TRUE(router.match("GET", "/api/oauth/status").bearer);
  EXPECT_FALSE(router.match("GET", "/api/oauth/callback").bearer);
  // The callback has only a GET row, so this is a 405 result. It is unguarded too, because the
  // flag belongs to the path and not to the method.
  EXPECT_FALSE(router.match("POST", "/api/oauth/callback").bearer);
}

// Two distinct functions, so that comparing handler addresses tells which row was chosen. The test
// below never calls them.
ApiResponse answer_a(const ApiState&, const ApiRequest&) { return text_answer(200, "a"); }
ApiResponse answer_b(const ApiState&, const ApiRequest&) { return text_answer(200, "b"); }

TEST(ApiRouter, PrefersALiteralSegmentOverAParameterWhereBothFit) {
  // The parameter row comes first on purpose: a matcher that took the first fit would choose
  // answer_a for "/x/new", so the test shows that the literal segment wins over table order.
  const Route table[] = {
      {"GET", "/x/:id", &answer_a},
      {"GET", "/x/new", &answer_b},
  };
  const Router router(table);
  EXPECT_EQ(router.match("GET", "/x/new").handler, &answer_b);
  // "7" differs from the literal "new", so only the parameter pattern fits, and the segment is
  // handed out under "id", without the colon.
  const RouteMatch other = router.match("GET", "/x/7");
  EXPECT_EQ(other.handler, &answer_a);
  EXPECT_EQ(other.params.at("id"), "7");
}

}  // namespace
}  // namespace orv::api_http
