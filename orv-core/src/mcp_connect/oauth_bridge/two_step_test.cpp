// The two-step authorisation in this process on a real core file, with the
// OAuth provider stand-in playing both the MCP server (its 401 and its
// protected-resource document) and the authorization server.
#include "oauth_bridge/two_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "db/credentials.h"
#include "db/database.h"
#include "db/oauth_records.h"
#include "db/servers.h"
#include "net/http_client.h"
#include "support/core_project.h"
#include "support/oauth_provider_standin.h"
#include "support/sql_fixture.h"

namespace orv::oauth_bridge {
namespace {

using Strings = std::vector<std::string>;
using testing::OAuthProviderStandin;

// Several tests read this before and after a step: equal values prove that no second boundary was
// crossed, so an age of exactly 600 s can be checked.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The rows cover absent, empty, fully filtered and mixed lists. In the mixed one a filtered scope
// stands first and another in the middle, which would expose a stray leading or doubled space.
TEST(TwoStepText, FilterScopes) {
  struct Case {
    std::optional<Strings> scopes;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {Strings{}, std::nullopt},
      {Strings{"mcp:tools", "mcp:read"}, std::nullopt},
      {Strings{"mcp:tools", "files:read", "mcp:x", "profile"}, "files:read profile"},
      {Strings{"openid"}, "openid"},
      {Strings{"MCP:tools", "xmcp:y"}, "MCP:tools xmcp:y"},  // only the lower-case prefix at the start
  };
  // Whole optionals are compared, so an empty string returned in place of none would fail.
  for (const Case& c : cases) EXPECT_EQ(filter_scopes(c.scopes), c.expected);
}

// Besides the plain cases, the rows check that the cut is made at the first of two '#' signs and
// that a text starting with '#' gives an empty string.
TEST(TwoStepText, StripFragment) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://mcp.example.com/mcp", "https://mcp.example.com/mcp"},
      {"https://mcp.example.com/mcp#frag", "https://mcp.example.com/mcp"},
      {"https://mcp.example.com/mcp#a#b", "https://mcp.example.com/mcp"},
      {"#only", ""},
      {"", ""},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(strip_fragment(url), expected) << url;
}

TEST(TwoStepText, JsonLines) {
  EXPECT_EQ(to_json_line(BeginOutput{"https://a/authorize?x=1&y=\"2\"", "st", "wé", true}),
            "{\"authorize_url\":\"https://a/authorize?x=1&y=\\\"2\\\"\",\"state\":\"st\",\"server_name\":\"wé\","
            "\"used_dcr\":true}");
  EXPECT_EQ(to_json_line(CompleteOutput{true, "weather"}), "{\"success\":true,\"server_name\":\"weather\"}");
}

class TwoStep : public testing::CoreProjectTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp only returns from that function; the macro makes this one
    // stop too, before it uses a project that was not set up.
    ASSERT_NO_FATAL_FAILURE(CoreProjectTest::SetUp());
    server_url_ = provider_.base() + "/mcp";
    // The 401 header points to /prm, which is the link that discovery follows from the MCP URL to
    // the protected-resource document.
    provider_.serve("/mcp", OAuthProviderStandin::Answer{
                                .status = 401,
                                .headers = {{"WWW-Authenticate", "Bearer resource_metadata=\"" + provider_.base() + "/prm\""}}});
    // One of the three scopes begins with "mcp:", so a begin that works must store "files:read
    // profile".
    provider_.serve("/prm", OAuthProviderStandin::json_answer(
                                200, {{"resource", server_url_},
                                      {"authorization_servers", {provider_.issuer()}},
                                      {"scopes_supported", {"mcp:tools", "files:read", "profile"}}}));
    // Some tests write or take pending rows without a begin before them, so the table has to exist
    // from the start.
    ASSERT_TRUE(db_->ensure_oauth_pending_table());
  }

  // The server name and the redirect URI are fixed, so the tests vary just the URL and the client
  // credentials. With the defaults the begin has to register a client.
  Result<BeginOutput> begin(const std::string& url, const std::optional<std::string>& client_id = std::nullopt,
                            const std::optional<std::string>& client_secret = std::nullopt) {
    return begin_authorization(db_, "weather", url, redirect_, client_id, client_secret);
  }

  // What the provider's authorize endpoint redirects to: code and state.
  std::pair<std::string, std::string> authorize(const std::string& url) {
    // This plays the user's browser: it requests the authorisation URL and reads the redirect
    // without following it.
    net::HttpRequest request;
    request.url = url;
    net::HttpPolicy policy;
    policy.total_timeout = std::chrono::seconds(10);
    net::HttpResponse got = net::http_send(request, policy);
    // The ASSERT macros need a function returning void, so a wrong status is recorded here and the
    // helper goes on.
    EXPECT_EQ(got.status(), 302) << got.message;
    const std::string location = got.head.header("Location").value_or("");
    testing::OAuthStandinRequest as_request;
    as_request.target = location;
    auto query = as_request.query();
    return {query["code"], query["state"]};
  }

  // The inner optional is passed on as it is, so comparing with false demands a stored false and
  // does not accept an empty value.
  std::optional<bool> active() { return *db_->server_active("weather"); }

  OAuthProviderStandin provider_;
  std::string server_url_;
  // Nothing needs to listen here, since authorize() reads the Location header and does not request
  // it.
  std::string redirect_ = "http://127.0.0.1:1/cb";
};

// The whole path with dynamic registration. The URL carries a fragment to show where it survives,
// in the stored server, and where it is dropped, in the resource sent with the exchange.
TEST_F(TwoStep, BeginThenCompleteStoresTokensAndActivates) {
  auto begun = begin(server_url_ + "#frag");
  ASSERT_TRUE(begun) << begun.error().chain();
  EXPECT_TRUE(begun->used_dcr);
  EXPECT_EQ(begun->server_name, "weather");
  EXPECT_TRUE(begun->authorize_url.starts_with(provider_.authorization_endpoint() + "?")) << begun->authorize_url;
  // A finished begin is not enough to activate the server; the same check gives true after the
  // completion.
  EXPECT_EQ(active(), false);

  auto server = db_->get_server_config("weather");
  ASSERT_TRUE(server && *server);
  // The stored connection keeps "#frag", and its two remaining fields are empty.
  EXPECT_EQ((*server)->config.connection_type, db::MCPConnectionType(db::MCPConnectionType::HTTP{server_url_ + "#frag", std::nullopt, std::nullopt}));
  EXPECT_EQ((*server)->config.description, "Remote MCP server: weather");
  auto config = db_->get_oauth_config((*server)->id);
  ASSERT_TRUE(config && *config);
  EXPECT_EQ((*config)->client_id, "standin-client");
  EXPECT_EQ((*config)->client_secret, "standin-secret");
  EXPECT_EQ((*config)->scope, "files:read profile");
  EXPECT_EQ((*config)->provider_name, "weather");
  EXPECT_EQ((*config)->redirect_uri, redirect_);
  EXPECT_EQ((*config)->token_endpoint, provider_.token_endpoint());

  // Reading the row this way leaves it in place, which the completion below depends on.
  auto pending = db_->get_oauth_pending(begun->state);
  ASSERT_TRUE(pending) << pending.error().chain();
  EXPECT_EQ(pending->server_id, (*server)->id);
  EXPECT_EQ(pending->redirect_uri, redirect_);
  // A few seconds are allowed because the clock may move between the save and this check.
  EXPECT_LE(unix_now() - pending->created_at, 5);

  const auto [code, state] = authorize(begun->authorize_url);
  // The provider must return the state unchanged, since it is the key under which the pending row
  // is found.
  EXPECT_EQ(state, begun->state);
  auto done = authorize_server(db_, code, state);
  ASSERT_TRUE(done) << done.error().chain();
  EXPECT_EQ(done->server_name, "weather");
  EXPECT_EQ(active(), true);

  // The exchange used the row's verifier (the stand-in checks the PKCE
  // challenge) and the server URL without its fragment as the resource.
  const auto tokens = provider_.token_requests();
  // Exactly one token request: the completion neither retries nor refreshes.
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].form()["resource"], server_url_);
  EXPECT_EQ(tokens[0].form()["redirect_uri"], redirect_);
  auto stored = db_->load_server_credentials((*server)->id);
  ASSERT_TRUE(stored);
  Strings types;
  for (const auto& c : *stored) types.push_back(c.credential_type);
  // Sorting makes the comparison independent of the order in which the credentials are loaded.
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (Strings{"oauth_access_token", "oauth_refresh_token"}));

  // The state was taken: the same completion again finds no row.
  auto again = authorize_server(db_, code, state);
  ASSERT_FALSE(again);
}

TEST_F(TwoStep, ClientIdSkipsRegistration) {
  auto begun = begin(server_url_, "manual-id", "manual-secret");
  ASSERT_TRUE(begun) << begun.error().chain();
  EXPECT_FALSE(begun->used_dcr);
  // This looks at the provider's side: used_dcr could be false while a registration had been sent
  // all the same.
  EXPECT_TRUE(provider_.registration_requests().empty());
  auto config = db_->get_oauth_config((*db_->get_server_config("weather"))->id);
  ASSERT_TRUE(config && *config);
  EXPECT_EQ((*config)->client_id, "manual-id");
  EXPECT_EQ((*config)->client_secret, "manual-secret");
}

// Two ways to end without a client: the provider refuses the registration, or it has no
// registration endpoint and no client id was given.
TEST_F(TwoStep, ClientChoiceFailures) {
  // A failed registration, worded around the registration's own message.
  provider_.queue_registration_answer(OAuthProviderStandin::oauth_error(400, "invalid_client_metadata"));
  auto refused = begin(server_url_);
  ASSERT_FALSE(refused);
  const std::string& message = refused.error().message();
  // Only the start and the end are fixed, because the middle is the message from the registration
  // itself.
  EXPECT_TRUE(message.starts_with("DCR registration failed for weather: ")) << message;
  EXPECT_TRUE(message.ends_with(
      ". This provider may require a manually-created OAuth app. Set client credentials in .env or pass "
      "--client-id / --client-secret."))
      << message;
  EXPECT_EQ(active(), false);  // registered and left inactive

  // No registration endpoint and no client id; a secret alone changes nothing.
  nlohmann::json doc = provider_.default_metadata();
  // Without this key discovery still succeeds but yields no registration endpoint, so the begin
  // reaches its last branch.
  doc.erase("registration_endpoint");
  provider_.set_metadata(doc);
  auto none = begin(server_url_, std::nullopt, "lonely-secret");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "weather does not support Dynamic Client Registration and no client credentials were provided. Create an "
            "OAuth app at the provider's developer console and configure credentials.");
}

// Discovery fails after the purge and before the registration, so the old pending row must be gone
// while no server has been written.
TEST_F(TwoStep, DiscoveryFailureWritesNoServerAfterThePurge) {
  provider_.set_metadata_answer(OAuthProviderStandin::text_answer(404, ""));
  // The purge runs first: 601 s old goes, 600 s old stays (retried when the
  // clock ticked during the begin).
  Result<BeginOutput> begun;
  // If the second changed during the begin, the row of 600 s may have been purged as 601 s old, so
  // the round is repeated with fresh rows. Five rounds bound the loop.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::int64_t at = unix_now();
    // With the begin's clock at the same second the cutoff is at - 600: this row lies one second
    // before it and goes, while the next lies exactly on it and stays.
    ASSERT_TRUE(db_->save_oauth_pending({"old", "weather", 1, "v", redirect_, at - 601}));
    ASSERT_TRUE(db_->save_oauth_pending({"edge", "weather", 1, "v", redirect_, at - 600}));
    begun = begin(server_url_);
    if (unix_now() == at) break;
  }
  EXPECT_EQ(testing::texts(*db_, "SELECT state FROM oauth_pending"), Strings{"edge"});
  ASSERT_FALSE(begun);
  EXPECT_EQ(begun.error().message(), "OAuth discovery failed — the MCP server does not advertise OAuth metadata");
  ASSERT_FALSE(begun.error().causes().empty());
  // The outer message is general; the first cause names the URL that was tried.
  EXPECT_EQ(begun.error().causes()[0],
            "No OAuth metadata found for " + server_url_ + ". Server may not support spec-compliant OAuth discovery.");
  auto server = db_->get_server_config("weather");
  ASSERT_TRUE(server);
  // The lookup itself succeeded and found nothing, which is different from a failed read.
  EXPECT_FALSE(*server);
}

// The limit is inclusive: 600 s passes and 601 s fails. Rows are written with a chosen created_at
// so that the test does not have to wait.
TEST_F(TwoStep, PendingStateLivesSixHundredSeconds) {
  // Exactly 600 s old passes; retried if the clock ticked between the write
  // and the take, so the age is known to be 600.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::int64_t before = unix_now();
    ASSERT_TRUE(db_->save_oauth_pending({"s600", "weather", 1, "verifier", redirect_, before - 600}));
    auto taken = take_pending(*db_, "s600");
    // After a tick the age may have been 601 and the row is already taken, so the result says
    // nothing and a new row is needed.
    if (unix_now() != before) continue;
    ASSERT_TRUE(taken) << taken.error().chain();
    EXPECT_EQ(taken->code_verifier, "verifier");
    break;
  }
  // No retry is needed here: a tick can only make the row older, and it is past the limit already.
  ASSERT_TRUE(db_->save_oauth_pending({"s601", "weather", 1, "verifier", redirect_, unix_now() - 601}));
  auto expired = take_pending(*db_, "s601");
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message(), "OAuth state expired (older than 10 minutes). Please try again.");
  // Taken all the same: the second attempt finds no row.
  auto second = take_pending(*db_, "s601");
  ASSERT_FALSE(second);
  // The second error must be a different one, which shows that the row is missing and not merely
  // expired again.
  EXPECT_NE(second.error().message(), expired.error().message());

  // A clock behind created_at counts as age 0.
  ASSERT_TRUE(save_pending(*db_, "later", "weather", 1, "v", redirect_));
  // The row now lies an hour in the future. Its age counts as 0, so the take below succeeds.
  testing::exec(*db_, "UPDATE oauth_pending SET created_at = created_at + 3600 WHERE state = 'later'");
  EXPECT_TRUE(take_pending(*db_, "later"));
}

// Both failures come after the state has been taken: one at the token endpoint, the other at the
// lookup of the configuration.
TEST_F(TwoStep, CompletionFailures) {
  // A rejected code: the outer message only names the exchange, the row is
  // gone and the server stays inactive.
  auto begun = begin(server_url_);
  ASSERT_TRUE(begun) << begun.error().chain();
  // The queued refusal answers the next authorization-code request.
  provider_.queue_token_answer(OAuthProviderStandin::Grant::AuthorizationCode,
                               OAuthProviderStandin::oauth_error(400, "invalid_grant"));
  auto rejected = authorize_server(db_, "code-x", begun->state);
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().message(), "Token exchange failed");
  EXPECT_EQ(active(), false);
  // The row is not put back after the failed exchange, so the user has to begin again.
  EXPECT_FALSE(db_->get_oauth_pending(begun->state));

  // No configuration for the row's server.
  const std::int64_t id = (*db_->get_server_config("weather"))->id;
  // The begin's own row was used up by the rejected exchange, so a new one is written by hand for
  // the same server.
  ASSERT_TRUE(save_pending(*db_, "orphan", "weather", id, "v", redirect_));
  // Only the configuration goes; the pending row stays valid, so the completion gets as far as the
  // lookup.
  ASSERT_TRUE(db_->delete_oauth_config(id));
  auto orphan = authorize_server(db_, "code", "orphan");
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().message(), "No oauth_config found for server_id=" + std::to_string(id));
}

// The begin only stores the token endpoint, so it succeeds; the refusal comes when the credentials
// are about to be sent.
TEST_F(TwoStep, PlainHttpTokenEndpointOffLoopbackIsRefused) {
  nlohmann::json doc = provider_.default_metadata();
  // Names under .invalid never resolve, so no outside host can be contacted. The check on the text
  // below tells a refusal from a mere lookup failure.
  doc["token_endpoint"] = "http://example.invalid/token";
  provider_.set_metadata(doc);
  auto begun = begin(server_url_);
  ASSERT_TRUE(begun) << begun.error().chain();
  auto done = authorize_server(db_, "code", begun->state);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "Token exchange failed");
  EXPECT_NE(done.error().chain().find("refusing to send OAuth credentials over plain http to http://example.invalid/token"),
            std::string::npos)
      << done.error().chain();
  EXPECT_TRUE(provider_.token_requests().empty());
}

}  // namespace
}  // namespace orv::oauth_bridge
