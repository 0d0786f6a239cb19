// The OAuth routes of the daemon's HTTP API end to end: the real daemon in a
// temporary project, the MCP SDK's OAuth example as the remote server and
// its authorization server, and a browser's visit that follows the
// provider's redirect to /api/oauth/callback without the console token.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "net/http_client.h"
#include "support/api_daemon.h"
#include "support/sdk_oauth_example.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {

using json = nlohmann::json;

// What a browser does with the authorization URL: follow its redirects to
// the end, sending no token. The final status and page.
net::HttpResponse visit(const std::string& url) {
  net::HttpRequest request;
  request.url = url;
  net::HttpPolicy policy;
  policy.total_timeout = std::chrono::seconds(15);
  policy.max_redirects = 5;
  policy.proxy = net::HttpPolicy::Proxy::None;
  return net::http_send(request, policy);
}

class ApiOAuth : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(example_.running());
    daemon_ = std::make_unique<ApiDaemon>(
        ApiDaemon::Env{{"WEB_PORT", "9321"}, {"ORV_API_ALLOWED_ORIGINS", "https://console.example:8443"}});
    ASSERT_TRUE(daemon_->wait_listening()) << daemon_->stderr_text();
    core_ = open_core(daemon_->root() / "orv-core.db");
  }

  std::string row(const std::string& sql) { return one(*core_, sql); }
  std::string callback_url() const { return daemon_->base_url() + "/api/oauth/callback"; }
  json start_sdk() {
    const ApiReply begun = daemon_->post(
        "/api/oauth/start", json{{"server_name", "sdk"}, {"mcp_url", example_.url()}, {"redirect_uri", callback_url()}});
    EXPECT_EQ(begun.status, 200) << begun.body << daemon_->stderr_text();
    return begun.json();
  }
  std::string sdk_types() {
    return row("SELECT ifnull(group_concat(credential_type, ','), '') FROM (SELECT credential_type FROM "
               "server_credentials c JOIN mcp_servers s ON s.id = c.server_id WHERE s.name = 'sdk' ORDER BY 1)");
  }

  SdkOAuthExample example_;
  std::unique_ptr<ApiDaemon> daemon_;
  db::DatabasePtr core_;
};

TEST_F(ApiOAuth, BrowserFlowConnectsTheServerThenSwitchAndRevoke) {
  const json begun = start_sdk();
  ASSERT_EQ(begun["ok"], true) << begun;
  const json& data = begun["data"];
  EXPECT_EQ(data["server_name"], "sdk");
  EXPECT_EQ(data["used_dcr"], true);
  EXPECT_TRUE(data["authorize_url"].get<std::string>().starts_with(example_.auth_origin() + "/authorize?"))
      << data["authorize_url"];
  EXPECT_EQ(row("SELECT active FROM mcp_servers WHERE name = 'sdk'"), "0");
  EXPECT_EQ(row("SELECT count(*) FROM oauth_pending"), "1");

  const net::HttpResponse page = visit(data["authorize_url"].get<std::string>());
  ASSERT_TRUE(page.ok()) << page.message;
  EXPECT_EQ(page.status(), 200) << page.body;
  EXPECT_EQ(page.head.header("Content-Type").value_or(""), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<title>Connected!</title>"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("Successfully connected <strong>sdk</strong>. You can close this tab."), std::string::npos);
  EXPECT_NE(page.body.find("window.opener && ['http://127.0.0.1:9321', 'http://localhost:9321', "
                           "'https://console.example:8443'].forEach((origin) => window.opener.postMessage("
                           "{type:'oauth-callback',status:'success',server:'sdk'}, origin));"),
            std::string::npos)
      << page.body;
  EXPECT_EQ(page.body.find("'*'"), std::string::npos);

  EXPECT_EQ(row("SELECT active FROM mcp_servers WHERE name = 'sdk'"), "1");
  EXPECT_EQ(row("SELECT count(*) FROM oauth_pending"), "0");
  EXPECT_TRUE(sdk_types().starts_with("oauth_access_token")) << sdk_types();
  EXPECT_EQ(row("SELECT substr(credential_value, 1, 7) || '|' || source FROM server_credentials "
                "WHERE credential_type = 'oauth_access_token'"),
            "enc:v2:|oauth");

  // An API key beside the tokens.
  ApiReply reply = daemon_->post("/api/oauth/credentials", json{{"server_name", "sdk"}, {"api_key", "sk-e2e-0123456789"}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"data":{"saved":true,"server_name":"sdk"},"ok":true})");
  EXPECT_EQ(row("SELECT substr(credential_value, 1, 7) || '|' || source || '|' || ifnull(header_name, 'NULL') "
                "FROM server_credentials WHERE credential_type = 'api_key'"),
            "enc:v2:|http_api|NULL");

  // Switching accounts drops the tokens only.
  reply = daemon_->post("/api/oauth/switch-account", json{{"server_name", "sdk"}});
  EXPECT_EQ(reply.body, R"({"data":{"server_name":"sdk","tokens_removed":true},"ok":true})");
  EXPECT_EQ(sdk_types(), "api_key");
  EXPECT_EQ(row("SELECT count(*) FROM oauth_configs"), "1");
  EXPECT_EQ(row("SELECT active FROM mcp_servers WHERE name = 'sdk'"), "0");

  // Revoking drops the key and the configuration too.
  reply = daemon_->post("/api/oauth/revoke", json{{"server_name", "sdk"}});
  EXPECT_EQ(reply.body, R"({"data":{"revoked":true,"server_name":"sdk"},"ok":true})");
  EXPECT_EQ(sdk_types(), "");
  EXPECT_EQ(row("SELECT count(*) FROM oauth_configs"), "0");
  EXPECT_EQ(row("SELECT active FROM mcp_servers WHERE name = 'sdk'"), "0");
}

TEST_F(ApiOAuth, CallbackWithErrorNeedsNoTokenAndLeavesThePendingState) {
  const json begun = start_sdk();
  const std::string state = begun["data"]["state"];
  const ApiReply page =
      daemon_->get("/api/oauth/callback?error=access_denied&state=" + state, {}, ApiDaemon::kNoToken);
  EXPECT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find("<title>Connection failed</title>"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("OAuth error: <code>access_denied</code>"), std::string::npos);
  EXPECT_EQ(row("SELECT count(*) FROM oauth_pending WHERE state = '" + state + "'"), "1");
  EXPECT_EQ(row("SELECT active FROM mcp_servers WHERE name = 'sdk'"), "0");

  // The other OAuth routes stay behind the token.
  EXPECT_EQ(daemon_->get("/api/oauth/status", {}, ApiDaemon::kNoToken).status, 401);
  EXPECT_EQ(daemon_->post("/api/oauth/revoke", R"({"server_name":"sdk"})", {}, ApiDaemon::kNoToken).status, 401);
}

TEST_F(ApiOAuth, StatusMasksHeaderValues) {
  exec(*core_,
       "INSERT INTO mcp_servers (name, command, args, connection_type, connection_config, active) VALUES "
       "('keyed', 'http://127.0.0.1:9/mcp', '[]', 'http', "
       "'{\"headers\":{\"X-Api-Key\":\"sk-e2e-secret-value-1234\"},\"url\":\"http://127.0.0.1:9/mcp\"}', 1)");
  const ApiReply reply = daemon_->get("/api/oauth/status");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body.find("secret-value"), std::string::npos) << reply.body;
  const json body = reply.json();
  ASSERT_TRUE(body.is_object()) << reply.body;
  json keyed;
  for (const json& server : body["data"]["servers"])
    if (server["name"] == "keyed") keyed = server;
  ASSERT_TRUE(keyed.is_object()) << reply.body;
  EXPECT_EQ(keyed["connection_config"], R"({"headers":{"X-Api-Key":"sk-e...1234"},"url":"http://127.0.0.1:9/mcp"})");
  EXPECT_EQ(keyed["connection_type"],
            R"(HTTP { url: "http://127.0.0.1:9/mcp", headers: Some({"X-Api-Key": "sk-e...1234"}), transport: None })");
  EXPECT_EQ(keyed["connected"], false);
  EXPECT_EQ(keyed["credential_count"], 0);
  EXPECT_EQ(body["data"]["count"], body["data"]["servers"].size());
}

// An install key file that holds no key: nothing can be sealed, so the API
// key is refused and the server stays as it was.
TEST(ApiOAuthNoKey, CredentialsWithoutAnInstallKeyIs500) {
  TempDir project;
  std::filesystem::create_directories(project.path() / ".orv");
  std::ofstream(project.path() / ".orv/credential.key") << "# broken\nnot-a-key\n";
  ApiDaemon daemon(project.path(), {});
  ASSERT_TRUE(daemon.wait_listening()) << daemon.stderr_text();
  auto core = open_core(project.path() / "orv-core.db");
  exec(*core, "INSERT INTO mcp_servers (name, command, args, connection_type, active) VALUES "
              "('plain', 'node', '[]', 'stdio', 0)");
  const ApiReply reply = daemon.post("/api/oauth/credentials", json{{"server_name", "plain"}, {"api_key", "k-1"}});
  EXPECT_EQ(reply.status, 500) << reply.body;
  EXPECT_EQ(reply.body, R"({"error":"no credential key available","ok":false})");
  EXPECT_EQ(one(*core, "SELECT count(*) FROM server_credentials"), "0");
  EXPECT_EQ(one(*core, "SELECT active FROM mcp_servers WHERE name = 'plain'"), "0");
}

}  // namespace
}  // namespace orv::testing
