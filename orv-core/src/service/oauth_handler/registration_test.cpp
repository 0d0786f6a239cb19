// Dynamic client registration against the authorization-server stand-in and
// a real core file: the body sent, the answers read or refused, the record
// kept, and a store that fails without failing the registration.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/servers.h"
#include "oauth_handler/handler.h"
#include "support/free_port.h"
#include "support/oauth_provider_standin.h"
#include "support/scoped_env.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"

namespace orv::oauth_handler {
namespace {

using Standin = testing::OAuthProviderStandin;

constexpr const char* kRedirect = "http://127.0.0.1:8080/callback";

class OauthRegistrationTest : public testing::ServersDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    env_.set("DEBUG", nullptr);
    env_.set("OAUTH_DCR_CLIENT_NAME", nullptr);
    env_.set("OAUTH_DCR_CLIENT_URI", nullptr);
    auto id = db_->upsert_server("remote", db::MCPConnectionType::HTTP{"https://remote.test/mcp", {}, {}},
                                 std::nullopt);
    ASSERT_TRUE(id) << id.error().chain();
    server_id_ = *id;
  }

  OAuthHandler handler(std::optional<std::string> scope = std::nullopt, std::int64_t server_id = 0) const {
    db::OAuthConfig c;
    c.server_id = server_id ? server_id : server_id_;
    c.authorization_endpoint = standin_.authorization_endpoint();
    c.token_endpoint = standin_.token_endpoint();
    c.redirect_uri = kRedirect;
    c.scope = std::move(scope);
    return OAuthHandler(std::move(c), db_);
  }
  Result<RegisteredClient> register_client(const OAuthHandler& h) const {
    return h.register_dynamic_client(standin_.registration_endpoint(), kRedirect);
  }
  // client_id|secret stored?|endpoint|expires_at of the server's record.
  std::string record() {
    return testing::one(*db_,
                        "SELECT client_id || '|' || CASE WHEN client_secret IS NULL THEN 'NULL' "
                        "WHEN client_secret LIKE 'enc:%' THEN 'sealed' ELSE client_secret END || '|' || "
                        "ifnull(registration_endpoint, 'NULL') || '|' || ifnull(expires_at, 'NULL') "
                        "FROM dynamic_oauth_clients WHERE server_id = " +
                            std::to_string(server_id_));
  }

  Standin standin_;
  testing::EnvGuard env_;
  std::int64_t server_id_ = 0;
};

TEST_F(OauthRegistrationTest, RegistersAndKeepsTheRecord) {
  const auto client = register_client(handler());
  ASSERT_TRUE(client) << client.error().chain();
  EXPECT_EQ(*client, (RegisteredClient{"standin-client", "standin-secret"}));

  const auto sent = standin_.registration_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body,
            R"({"redirect_uris":["http://127.0.0.1:8080/callback"],"client_name":"orv MCP Client",)"
            R"("grant_types":["authorization_code","refresh_token"],"response_types":["code"]})");
  EXPECT_EQ(sent[0].header("Content-Type").value_or(""), "application/json");
  EXPECT_FALSE(sent[0].header("Authorization"));
  EXPECT_EQ(record(), "standin-client|sealed|" + standin_.registration_endpoint() + "|0");
}

TEST_F(OauthRegistrationTest, NameUriAndScopeMembers) {
  struct Case {
    const char* name_env;
    const char* uri_env;
    std::optional<std::string> scope;
    std::string client_name;
    nlohmann::json client_uri;
    nlohmann::json scope_member;
  };
  const std::vector<Case> cases = {
      {"  Acme Desk  ", "  https://acme.test/  ", "read  write", "Acme Desk", "https://acme.test/", "read  write"},
      {" \t ", "   ", std::nullopt, "orv MCP Client", nullptr, nullptr},
      {"", "", "", "orv MCP Client", nullptr, ""},
      {nullptr, nullptr, "mcp:tools", "orv MCP Client", nullptr, "mcp:tools"},
  };
  for (const auto& c : cases) {
    env_.set("OAUTH_DCR_CLIENT_NAME", c.name_env);
    env_.set("OAUTH_DCR_CLIENT_URI", c.uri_env);
    standin_.clear_requests();
    ASSERT_TRUE(register_client(handler(c.scope)));
    const auto body = standin_.registration_requests().at(0).json();
    const std::string label = std::string(c.name_env ? c.name_env : "<unset>") + "/" + (c.uri_env ? c.uri_env : "<unset>");
    EXPECT_EQ(body["client_name"], c.client_name) << label;
    // No value is left out, never sent as null.
    EXPECT_EQ(body.value("client_uri", nlohmann::json()), c.client_uri) << label;
    EXPECT_EQ(body.value("scope", nlohmann::json()), c.scope_member) << label;
    EXPECT_EQ(body.contains("client_uri"), !c.client_uri.is_null()) << label;
    EXPECT_EQ(body.contains("scope"), !c.scope_member.is_null()) << label;
  }
}

TEST_F(OauthRegistrationTest, AnswersReadOrRefused) {
  struct Case {
    const char* name;
    Standin::Answer answer;
    std::optional<RegisteredClient> client;
    std::string message;  // the outermost message
    std::string record;   // after the call ("<0 rows>" when none)
  };
  const std::string endpoint = standin_.registration_endpoint();
  const std::vector<Case> cases = {
      {"200 like 201, extra members ignored",
       Standin::json_answer(200, {{"client_id", "c-200"}, {"client_secret", "sec"}, {"logo_uri", "x"},
                                  {"registration_access_token", "rat"}, {"client_id_issued_at", 17}}),
       RegisteredClient{"c-200", "sec"}, "", "c-200|sealed|" + endpoint + "|NULL"},
      {"secret null, expiry 0",
       Standin::json_answer(201, {{"client_id", "c-pub"}, {"client_secret", nullptr}, {"client_secret_expires_at", 0}}),
       RegisteredClient{"c-pub", std::nullopt}, "", "c-pub|NULL|" + endpoint + "|0"},
      {"secret absent, expiry large",
       Standin::json_answer(201, {{"client_id", "c-2"}, {"client_secret_expires_at", 4102444800}}),
       RegisteredClient{"c-2", std::nullopt}, "", "c-2|NULL|" + endpoint + "|4102444800"},
      {"400 quoted", Standin::text_answer(400, R"({"error":"invalid_redirect_uri"})"), std::nullopt,
       R"(DCR registration failed: HTTP 400 Bad Request - {"error":"invalid_redirect_uri"})", "<0 rows>"},
      {"500 unreadable", Standin::cut_body(500, "Internal trouble"), std::nullopt,
       "DCR registration failed: HTTP 500 Internal Server Error - Unknown error", "<0 rows>"},
      {"200 without client_id", Standin::json_answer(200, {{"client_secret", "s"}}), std::nullopt,
       "Failed to parse DCR response", "<0 rows>"},
      {"not JSON", Standin::text_answer(201, "registered!"), std::nullopt, "Failed to parse DCR response",
       "<0 rows>"},
      {"member twice", Standin::text_answer(201, R"({"client_id":"a","client_id":"b"})"), std::nullopt,
       "Failed to parse DCR response", "<0 rows>"},
      {"secret of the wrong type", Standin::json_answer(201, {{"client_id", "a"}, {"client_secret", 5}}),
       std::nullopt, "Failed to parse DCR response", "<0 rows>"},
      {"expiry with a fraction", Standin::json_answer(201, {{"client_id", "a"}, {"client_secret_expires_at", 1.5}}),
       std::nullopt, "Failed to parse DCR response", "<0 rows>"},
      {"2xx body cut", Standin::cut_body(201, R"({"client_id":"a")"), std::nullopt, "Failed to parse DCR response",
       "<0 rows>"},
  };
  for (const auto& c : cases) {
    testing::exec(*db_, "DELETE FROM dynamic_oauth_clients");
    standin_.queue_registration_answer(c.answer);
    const auto got = register_client(handler());
    if (c.client) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().chain();
      EXPECT_EQ(*got, *c.client) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.message) << c.name << ": " << got.error().chain();
    }
    EXPECT_EQ(record(), c.record) << c.name;
  }
}

TEST_F(OauthRegistrationTest, UnsentRequests) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/register";
  auto got = handler().register_dynamic_client(closed, kRedirect);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "Failed to send DCR request");

  got = handler().register_dynamic_client("http://auth.example.invalid/register", kRedirect);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().chain(), "Failed to send DCR request: refusing to send OAuth credentials over plain http "
                                 "to http://auth.example.invalid/register");
}

TEST_F(OauthRegistrationTest, FailedStoreIsOnlyADebugLineAndNoSecretIsPrinted) {
  env_.set("DEBUG", "");
  ::testing::internal::CaptureStderr();
  // No server of this id: the record's foreign key refuses it.
  const auto got = register_client(handler(std::nullopt, server_id_ + 1000));
  const std::string out = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got) << got.error().chain();
  EXPECT_EQ(*got, (RegisteredClient{"standin-client", "standin-secret"}));
  EXPECT_NE(out.find("🔐 Registering dynamic OAuth client...\n   Registration endpoint: " +
                     standin_.registration_endpoint() + "\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("✅ Dynamic client registered successfully\n   Client ID: standin-client\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("⚠️  Failed to save dynamic client credentials: "), std::string::npos) << out;
  EXPECT_EQ(out.find("standin-secret"), std::string::npos) << out;
}

}  // namespace
}  // namespace orv::oauth_handler
