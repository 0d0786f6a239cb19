// The OAuth routes called directly on a real core file, with the OAuth
// provider stand-in playing the MCP server (its 401 and protected-resource
// document) and the authorization server for the start and the callback.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "api_http/api.h"
#include "api_http/routes.h"
#include "db/credentials.h"
#include "db/database.h"
#include "db/oauth_records.h"
#include "db/servers.h"
#include "net/http_client.h"
#include "support/api_route_call.h"
#include "support/core_project.h"
#include "support/oauth_provider_standin.h"
#include "support/sql_fixture.h"

namespace orv::api_http::routes::oauth {
namespace {

using json = nlohmann::json;
using testing::OAuthProviderStandin;
using testing::one;

class OAuthRoutes : public testing::CoreProjectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreProjectTest::SetUp());
    auto servers = db_->list_servers();
    ASSERT_TRUE(servers);
    for (const auto& s : *servers) ASSERT_TRUE(db_->remove_server(s.name)) << s.name;
    env_.set("WEB_PORT", "9123");
    env_.set("ORV_API_ALLOWED_ORIGINS", nullptr);
    state_.core_db = db_;
    state_.root = dir_.path();
    state_.port = 8766;
  }

  using Handler = ApiResponse (*)(const ApiState&, const ApiRequest&);

  ApiResponse post(Handler handler, std::string body, std::string content_type = "application/json") {
    testing::RouteCall call{.body = std::move(body)};
    if (content_type.empty()) call.content_type.reset();
    else call.content_type = content_type;
    return testing::call_route(call, [&](const ApiRequest& request) { return handler(state_, request); });
  }

  ApiResponse get_callback(std::string query) {
    return testing::call_route({.method = "GET", .body = {}, .content_type = std::nullopt, .params = {},
                                .query = std::move(query)},
                               [&](const ApiRequest& request) { return callback(state_, request); });
  }

  std::int64_t add_stdio(const std::string& name) {
    auto id = db_->upsert_server(name, db::MCPConnectionType::STDIO{"node", {"server.js", "--quiet"}}, std::nullopt);
    EXPECT_TRUE(id) << id.error().chain();
    return id.value_or(0);
  }

  void add_credential(std::int64_t server_id, const std::string& type, std::optional<std::string> value,
                      std::optional<std::string> env_var = std::nullopt) {
    db::NewServerCredential credential;
    credential.server_id = server_id;
    credential.credential_type = type;
    credential.source = "database";
    credential.credential_value = std::move(value);
    credential.env_var_name = std::move(env_var);
    auto saved = db_->save_server_credential(credential);
    ASSERT_TRUE(saved) << saved.error().chain();
  }

  std::string credential_types(std::int64_t server_id) {
    return one(*db_, "SELECT ifnull(group_concat(credential_type, ','), '') FROM (SELECT credential_type FROM "
                     "server_credentials WHERE server_id = " +
                         std::to_string(server_id) + " ORDER BY credential_type)");
  }
  std::string active(const std::string& name) {
    return one(*db_, "SELECT active FROM mcp_servers WHERE name = '" + name + "'");
  }

  ApiState state_;
};

TEST_F(OAuthRoutes, StatusWithoutServers) {
  const ApiResponse answer = status(state_, ApiRequest{});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_type, "application/json");
  EXPECT_EQ(answer.body, R"({"data":{"count":0,"servers":[]},"ok":true})");
}

TEST_F(OAuthRoutes, StatusShowsEachServerWithHeaderValuesMasked) {
  // alpha: only a credential that names an environment variable.
  const std::int64_t alpha = add_stdio("alpha");
  add_credential(alpha, "api_key", std::nullopt, "ALPHA_KEY");
  // beta: a remote server whose header carries a secret, with a health text.
  db::MCPConnectionType::HTTP remote;
  remote.url = "https://mcp.example.com/mcp";
  remote.headers = std::map<std::string, std::string>{{"Authorization", "Bearer sk-live-1234567890abcd"}};
  auto beta = db_->upsert_server("beta", db::MCPConnectionType(remote), std::nullopt);
  ASSERT_TRUE(beta);
  add_credential(*beta, "api_key", "sk-stored-key-0000");
  add_credential(*beta, "oauth_access_token", "at-0000000000000");
  testing::exec(*db_, "UPDATE mcp_servers SET health_status = 'healthy' WHERE name = 'beta'");
  testing::exec(*db_, "UPDATE mcp_servers SET health_status = NULL WHERE name = 'alpha'");
  // gamma: a stored value that no key opens any more still counts.
  const std::int64_t gamma = add_stdio("gamma");
  testing::exec(*db_, "INSERT INTO server_credentials (server_id, credential_type, credential_value, source) VALUES (" +
                          std::to_string(gamma) +
                          ", 'bearer_token', 'enc:v2:AAAAAAAAAAAAAAAA/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA', 'database')");

  const ApiResponse answer = status(state_, ApiRequest{});
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body.find("1234567890"), std::string::npos) << answer.body;
  const json body = json::parse(answer.body);
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["data"]["count"], 3);
  const json& servers = body["data"]["servers"];
  ASSERT_EQ(servers.size(), 3u);
  EXPECT_EQ(servers[0], json::parse(R"({"connected":false,"connection_config":null,
      "connection_type":"STDIO { command: \"node\", args: [\"server.js\", \"--quiet\"] }",
      "credential_count":1,"health":null,"name":"alpha"})"));
  EXPECT_EQ(servers[1], json::parse(R"({"connected":true,
      "connection_config":"{\"headers\":{\"Authorization\":\"Bear...abcd\"},\"url\":\"https://mcp.example.com/mcp\"}",
      "connection_type":"HTTP { url: \"https://mcp.example.com/mcp\", headers: Some({\"Authorization\": \"Bear...abcd\"}), transport: None }",
      "credential_count":2,"health":"healthy","name":"beta"})"));
  EXPECT_EQ(servers[2]["name"], "gamma");
  EXPECT_EQ(servers[2]["connected"], true);
  EXPECT_EQ(servers[2]["credential_count"], 1);
}

TEST_F(OAuthRoutes, CredentialsStoresTheKeyAndActivates) {
  const std::int64_t id = add_stdio("weather");
  ASSERT_TRUE(db_->set_server_active("weather", false));

  ApiResponse answer = post(credentials, R"({"server_name":"weather","api_key":"first-key-000000"})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"data":{"saved":true,"server_name":"weather"},"ok":true})");
  EXPECT_EQ(active("weather"), "1");
  auto stored = db_->load_server_credentials(id);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ((*stored)[0].credential_type, "api_key");
  EXPECT_EQ((*stored)[0].credential_value, "first-key-000000");
  EXPECT_EQ((*stored)[0].source, "http_api");
  EXPECT_EQ((*stored)[0].header_name, std::nullopt);
  EXPECT_EQ((*stored)[0].header_format, std::nullopt);
  EXPECT_EQ((*stored)[0].env_var_name, std::nullopt);
  EXPECT_EQ((*stored)[0].expires_at, std::nullopt);
  // Sealed at rest.
  EXPECT_TRUE(one(*db_, "SELECT credential_value FROM server_credentials").starts_with("enc:v2:"));

  // A second call replaces the key; null reads as absent, the array form works.
  answer = post(credentials, R"(["weather","second-key-00000","X-Api-Key",null])");
  EXPECT_EQ(answer.status, 200) << answer.body;
  stored = db_->load_server_credentials(id);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ((*stored)[0].credential_value, "second-key-00000");
  EXPECT_EQ((*stored)[0].header_name, "X-Api-Key");
  EXPECT_EQ((*stored)[0].header_format, std::nullopt);

  answer = post(credentials, R"({"server_name":"weather","api_key":"k","header_name":"Authorization","header_format":"Bearer {}"})");
  EXPECT_EQ(answer.status, 200) << answer.body;
  stored = db_->load_server_credentials(id);
  ASSERT_TRUE(stored && stored->size() == 1u);
  EXPECT_EQ((*stored)[0].header_format, "Bearer {}");
}

TEST_F(OAuthRoutes, UnknownServerIs404AndWritesNothing) {
  add_stdio("weather");
  const std::string was_active = active("weather");
  const std::pair<Handler, std::string> cases[] = {
      {credentials, R"({"server_name":"Weather","api_key":"k"})"},
      {revoke, R"({"server_name":"Weather"})"},
      {switch_account, R"({"server_name":"Weather"})"},
  };
  for (const auto& [handler, body] : cases) {
    const ApiResponse answer = post(handler, body);
    EXPECT_EQ(answer.status, 404) << body;
    EXPECT_EQ(answer.body, R"({"error":"server 'Weather' not found","ok":false})");
  }
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM server_credentials"), "0");
  EXPECT_EQ(active("weather"), was_active);
}

TEST_F(OAuthRoutes, BodiesThatDoNotFitAreRefused) {
  add_stdio("weather");
  struct Case {
    Handler handler;
    std::string body;
    std::string content_type;
    int status;
    std::string begins;
  };
  const std::string not_json = "Failed to parse the request body as JSON: ";
  const std::string no_fit = "Failed to deserialize the JSON body into the target type: ";
  const Case cases[] = {
      {credentials, R"({"server_name":"weather"})", "application/json", 422, no_fit + "missing field `api_key`"},
      {credentials, R"({"server_name":"weather","api_key":"a","api_key":"b"})", "application/json", 422,
       no_fit + "duplicate field `api_key`"},
      {credentials, R"({"server_name":null,"api_key":"a"})", "application/json", 422, no_fit + "invalid type: null"},
      {credentials, R"({"server_name":"weather","api_key":5})", "application/json", 422, no_fit + "invalid type"},
      {credentials, R"(["weather","k","X-Api-Key"])", "application/json", 422,
       no_fit + "invalid length 3, expected struct CredentialsRequest with 4 elements"},
      {credentials, R"("weather")", "application/json", 422, no_fit + "invalid type: string \"weather\", expected struct CredentialsRequest"},
      {credentials, R"({"server_name":)", "application/json", 400, not_json},
      {credentials, R"(["weather","k",null,null,"extra"])", "application/json", 400, not_json + "trailing characters"},
      {credentials, R"({"server_name":"weather","api_key":"k"})", "", 415,
       "Expected request with `Content-Type: application/json`"},
      {credentials, R"({"server_name":"weather","api_key":"k"})", "text/plain", 415,
       "Expected request with `Content-Type: application/json`"},
      {start, R"({"server_name":"weather","mcp_url":"http://127.0.0.1:1/mcp"})", "application/json", 422,
       no_fit + "missing field `redirect_uri`"},
      {revoke, R"({})", "application/json", 422, no_fit + "missing field `server_name`"},
      {switch_account, R"(nope)", "application/json", 400, not_json},
  };
  for (const Case& c : cases) {
    const ApiResponse answer = post(c.handler, c.body, c.content_type);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_TRUE(answer.body.starts_with(c.begins)) << c.body << " -> " << answer.body;
  }
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM server_credentials"), "0");
}

TEST_F(OAuthRoutes, RevokeDeletesKeyTokensAndConfiguration) {
  const std::int64_t id = add_stdio("weather");
  add_credential(id, "api_key", "key-0000000000");
  add_credential(id, "oauth_access_token", "at-000000000000");
  add_credential(id, "oauth_refresh_token", "rt-000000000000");
  add_credential(id, "bearer_token", "bt-000000000000");
  db::OAuthConfig config;
  config.server_id = id;
  config.authorization_endpoint = "https://auth.example.com/authorize";
  config.token_endpoint = "https://auth.example.com/token";
  config.redirect_uri = "http://127.0.0.1:8766/api/oauth/callback";
  ASSERT_TRUE(db_->save_oauth_config(config));

  const ApiResponse answer = post(revoke, R"({"server_name":"weather"})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"data":{"revoked":true,"server_name":"weather"},"ok":true})");
  EXPECT_EQ(credential_types(id), "bearer_token");
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM oauth_configs"), "0");
  EXPECT_EQ(active("weather"), "0");

  // Nothing left to delete: still revoked, still inactive.
  add_stdio("bare");
  const ApiResponse bare = post(revoke, R"({"server_name":"bare"})");
  EXPECT_EQ(bare.status, 200);
  EXPECT_EQ(bare.body, R"({"data":{"revoked":true,"server_name":"bare"},"ok":true})");
  EXPECT_EQ(active("bare"), "0");
}

TEST_F(OAuthRoutes, SwitchAccountDeletesOnlyTheTokens) {
  const std::int64_t id = add_stdio("weather");
  add_credential(id, "api_key", "key-0000000000");
  add_credential(id, "oauth_access_token", "at-000000000000");
  add_credential(id, "oauth_refresh_token", "rt-000000000000");
  db::OAuthConfig config;
  config.server_id = id;
  config.authorization_endpoint = "https://auth.example.com/authorize";
  config.token_endpoint = "https://auth.example.com/token";
  config.redirect_uri = "http://127.0.0.1:8766/api/oauth/callback";
  config.client_id = "client-1";
  ASSERT_TRUE(db_->save_oauth_config(config));

  const ApiResponse answer = post(switch_account, R"({"server_name":"weather"})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"data":{"server_name":"weather","tokens_removed":true},"ok":true})");
  EXPECT_EQ(credential_types(id), "api_key");
  EXPECT_EQ(one(*db_, "SELECT client_id FROM oauth_configs"), "client-1");
  EXPECT_EQ(active("weather"), "0");
}

// --- start and callback -------------------------------------------------------

class OAuthRoutesFlow : public OAuthRoutes {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OAuthRoutes::SetUp());
    server_url_ = provider_.base() + "/mcp";
    provider_.serve("/mcp", OAuthProviderStandin::Answer{
                                .status = 401,
                                .headers = {{"WWW-Authenticate", "Bearer resource_metadata=\"" + provider_.base() + "/prm\""}}});
    provider_.serve("/prm", OAuthProviderStandin::json_answer(
                                200, {{"resource", server_url_}, {"authorization_servers", {provider_.issuer()}}}));
  }

  // Starts "weather" and follows the authorize URL: the begin's answer, the code and the state.
  json start_weather() {
    const ApiResponse answer = post(start, json{{"server_name", "weather"},
                                                {"mcp_url", server_url_},
                                                {"redirect_uri", redirect_}}
                                               .dump());
    EXPECT_EQ(answer.status, 200) << answer.body;
    return json::parse(answer.body);
  }
  std::pair<std::string, std::string> authorize(const std::string& url) {
    net::HttpRequest request;
    request.url = url;
    net::HttpPolicy policy;
    policy.total_timeout = std::chrono::seconds(10);
    const net::HttpResponse got = net::http_send(request, policy);
    EXPECT_EQ(got.status(), 302) << got.message;
    testing::OAuthStandinRequest location;
    location.target = got.head.header("Location").value_or("");
    EXPECT_TRUE(location.target.starts_with(redirect_ + "?")) << location.target;
    auto query = location.query();
    return {query["code"], query["state"]};
  }
  std::string pending_rows() { return one(*db_, "SELECT count(*) FROM oauth_pending"); }

  OAuthProviderStandin provider_;
  std::string server_url_;
  std::string redirect_ = "http://127.0.0.1:8766/api/oauth/callback";
};

// What the page says for each outcome, line by line, posting to the
// console's origins only (WEB_PORT 9123 and the extra allowed ones).
std::string expected_page(const std::string& title, const std::string& message, const std::string& status,
                          const std::string& server, const std::string& targets) {
  return "<!DOCTYPE html><html><head><title>" + title +
         "</title>\n"
         "<style>body{font-family:system-ui;max-width:480px;margin:4rem auto;padding:1rem;text-align:center}</style>\n"
         "</head><body>\n"
         "<h2>" +
         title + "</h2><p>" + message +
         "</p>\n"
         "<script>\n"
         "  window.opener && [" +
         targets + "].forEach((origin) => window.opener.postMessage({type:'oauth-callback',status:'" + status +
         "',server:'" + server +
         "'}, origin));\n"
         "  setTimeout(() => window.close(), 2000);\n"
         "</script>\n"
         "</body></html>";
}

const std::string kConsoleTargets = "'http://127.0.0.1:9123', 'http://localhost:9123'";

TEST_F(OAuthRoutesFlow, StartThenCallbackConnectsTheServer) {
  env_.set("ORV_API_ALLOWED_ORIGINS", " https://console.example:8443 ,javascript:alert(1),http://localhost:9123,, ");
  const json begun = start_weather();
  EXPECT_EQ(begun["ok"], true);
  const json& data = begun["data"];
  EXPECT_EQ(data["server_name"], "weather");
  EXPECT_EQ(data["used_dcr"], true);
  EXPECT_TRUE(data["authorize_url"].get<std::string>().starts_with(provider_.authorization_endpoint() + "?"));
  EXPECT_EQ(pending_rows(), "1");
  EXPECT_EQ(active("weather"), "0");

  const auto [code, oauth_state] = authorize(data["authorize_url"].get<std::string>());
  EXPECT_EQ(oauth_state, data["state"]);

  // The provider's refusal, even with a code and the state, leaves the pending row.
  ApiResponse page = get_callback("error=access_denied&code=" + code + "&state=" + oauth_state);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(page.body, expected_page("Connection failed", "OAuth error: <code>access_denied</code>", "error", "",
                                     kConsoleTargets + ", 'https://console.example:8443'"));
  EXPECT_EQ(pending_rows(), "1");

  page = get_callback("code=" + code + "&state=" + oauth_state);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, expected_page("Connected!", "Successfully connected <strong>weather</strong>. You can close this tab.",
                                     "success", "weather", kConsoleTargets + ", 'https://console.example:8443'"));
  EXPECT_EQ(pending_rows(), "0");
  EXPECT_EQ(active("weather"), "1");
  auto server = db_->get_server("weather");
  ASSERT_TRUE(server && *server);
  EXPECT_EQ(credential_types((*server)->id), "oauth_access_token,oauth_refresh_token");

  // The state is spent.
  page = get_callback("code=" + code + "&state=" + oauth_state);
  EXPECT_EQ(page.body, expected_page("Connection failed", "OAuth error: <code>no pending OAuth authorization for this state</code>", "error",
                                     "", kConsoleTargets + ", 'https://console.example:8443'"));
}

TEST_F(OAuthRoutesFlow, FailedExchangeShowsItsOwnMessageAndSpendsTheState) {
  const json begun = start_weather();
  const std::string oauth_state = begun["data"]["state"];
  provider_.set_token_answer(OAuthProviderStandin::Grant::AuthorizationCode,
                             OAuthProviderStandin::oauth_error(400, "invalid_grant"));
  ApiResponse page = get_callback("code=wrong&state=" + oauth_state);
  EXPECT_NE(page.body.find("OAuth error: <code>Token exchange failed</code>"), std::string::npos) << page.body;
  EXPECT_EQ(pending_rows(), "0");
  EXPECT_EQ(active("weather"), "0");
  page = get_callback("code=wrong&state=" + oauth_state);
  EXPECT_NE(page.body.find("<code>no pending OAuth authorization for this state</code>"), std::string::npos) << page.body;
}

TEST_F(OAuthRoutesFlow, CallbackWithoutCodeOrState) {
  provider_.set_strict_codes(true);
  const json begun = start_weather();
  const std::string oauth_state = begun["data"]["state"];
  const std::string missing = expected_page("Connection failed", "OAuth error: <code>missing code or state</code>",
                                            "error", "", kConsoleTargets);
  EXPECT_EQ(get_callback("code=abc").body, missing);
  EXPECT_EQ(get_callback("state=" + oauth_state).body, missing);
  EXPECT_EQ(get_callback("").body, missing);
  EXPECT_EQ(pending_rows(), "1");
  // An empty code counts as present: the completion runs (and spends the state).
  const ApiResponse empty_code = get_callback("code=&state=" + oauth_state);
  EXPECT_NE(empty_code.body.find("<code>Token exchange failed</code>"), std::string::npos) << empty_code.body;
  EXPECT_EQ(provider_.token_requests().size(), 1u);
  EXPECT_EQ(pending_rows(), "0");
}

TEST_F(OAuthRoutesFlow, CallbackValuesCannotBreakOutOfThePage) {
  const ApiResponse page = get_callback("error=%3Cscript%3Ealert('x')%3C%2Fscript%3E+%26+%22q%22");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find("<script>alert"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("<code>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot;</code>"),
            std::string::npos)
      << page.body;
  // A name given twice is the query reader's refusal.
  const ApiResponse twice = get_callback("code=a&code=b&state=s");
  EXPECT_EQ(twice.status, 400);
  EXPECT_TRUE(twice.body.starts_with("Failed to deserialize query string: ")) << twice.body;
}

TEST_F(OAuthRoutesFlow, StartThatCannotDiscoverIs500WithTheOutermostMessage) {
  // Nothing listens on port 1: no challenge, no metadata.
  const ApiResponse answer = post(start, json{{"server_name", "weather"},
                                              {"mcp_url", "http://127.0.0.1:1/mcp"},
                                              {"redirect_uri", redirect_}}
                                             .dump());
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body,
            R"({"error":"OAuth discovery failed — the MCP server does not advertise OAuth metadata","ok":false})");
  EXPECT_EQ(pending_rows(), "0");
}

}  // namespace
}  // namespace orv::api_http::routes::oauth
