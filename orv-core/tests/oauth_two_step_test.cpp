// `oauth-begin` and `oauth-complete` through the built orv-core in a
// temporary project: the whole headless flow against the MCP SDK's OAuth
// example (discovery, registration, a browser's visit to the authorize
// endpoint answered on a loopback listener of the test's own, the code
// exchange), and against the OAuth provider stand-in the expiry of a state,
// a state taken once (also by two runs at once), bad input, and the
// failures of discovery and of the client choice.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "process/spawn.h"
#include "support/free_port.h"
#include "support/sdk_oauth_example.h"
#include "support/oauth_provider_standin.h"
#include "support/server_commands.h"
#include "util/json_instances.h"

namespace orv {
namespace {

using namespace std::chrono_literals;
using testing::OAuthProviderStandin;
using testing::RunResult;
using testing::Strings;

constexpr const char* kDiscoveryFailed =
    "{\"error\":\"OAuth discovery failed — the MCP server does not advertise OAuth metadata\"}\n";
constexpr const char* kNoRegistration =
    "{\"error\":\"weather does not support Dynamic Client Registration and no client credentials were provided. "
    "Create an OAuth app at the provider's developer console and configure credentials.\"}\n";
constexpr const char* kExpired =
    "{\"error\":\"OAuth state expired (older than 10 minutes). Please try again.\",\"success\":false}\n";
constexpr const char* kCompleted = "{\"success\":true,\"server_name\":\"weather\"}\n";

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}


// The redirect URI's end: a loopback listener that keeps the query of the
// first visit to /cb.
class CallbackListener {
 public:
  CallbackListener() {
    server_.Get("/cb", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      code_ = req.get_param_value("code");
      state_ = req.get_param_value("state");
      res.set_content("done", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~CallbackListener() {
    server_.stop();
    thread_.join();
  }
  std::string redirect_uri() const { return "http://127.0.0.1:" + std::to_string(port_) + "/cb"; }
  std::string code() {
    std::lock_guard lock(mu_);
    return code_;
  }
  std::string state() {
    std::lock_guard lock(mu_);
    return state_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::string code_;
  std::string state_;
};

// What a browser does with the authorization URL: follow its redirects.
long visit(const std::string& url) {
  net::HttpRequest request;
  request.url = url;
  net::HttpPolicy policy;
  policy.total_timeout = 10s;
  policy.max_redirects = 5;
  policy.proxy = net::HttpPolicy::Proxy::None;
  return net::http_send(request, policy).status();
}

std::string completion_input(const std::string& code, const std::string& state) {
  return nlohmann::json{{"code", code}, {"state", state}}.dump();
}

class OauthTwoStep : public testing::ServerCommandsTest {
 protected:
  RunResult begin(const std::string& url, const Strings& extra = {}, const testing::EnvList& env = {}) {
    Strings args = {"oauth-begin", "weather", url, "--redirect-uri", redirect_};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args, env);
  }
  RunResult complete(std::string input) {
    auto options = testing::in_project(dir_.path());
    options.input = std::move(input);
    return testing::run_orv({"oauth-complete"}, options);
  }
  // The stand-in as the MCP server too: a 401 pointing at its resource
  // document, which names the stand-in's issuer.
  void serve_mcp(OAuthProviderStandin& provider) {
    const std::string url = provider.base() + "/mcp";
    provider.serve("/mcp", OAuthProviderStandin::Answer{
                               .status = 401,
                               .headers = {{"WWW-Authenticate", "Bearer resource_metadata=\"" + provider.base() + "/prm\""}}});
    provider.serve("/prm", OAuthProviderStandin::json_answer(
                               200, {{"resource", url}, {"authorization_servers", {provider.issuer()}}}));
  }
  // The state of a successful begin's line.
  std::string begun_state(const RunResult& r) {
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    auto line = nlohmann::json::parse(r.out, nullptr, false);
    if (!line.is_object() || !line.contains("state")) {
      ADD_FAILURE() << r.out;
      return "";
    }
    return line["state"].get<std::string>();
  }
  std::string active() { return row("SELECT active FROM mcp_servers WHERE name = 'weather'"); }
  void full_flow(const std::string& url);

  std::string redirect_ = "http://127.0.0.1:9/cb";
};

// The whole flow for a server at `url` whose provider registers clients:
// the begin's line and rows, a browser's visit ending on the test's own
// listener, the completion, and the spent state.
void OauthTwoStep::full_flow(const std::string& url) {
  CallbackListener listener;
  redirect_ = listener.redirect_uri();

  const RunResult begun = begin(url);
  ASSERT_EQ(begun.code, 0) << begun.out << begun.err;
  static const std::regex kBeginLine(
      R"re(^\{"authorize_url":"http://[^"?]+/authorize\?[^"]+","state":"[A-Za-z0-9_-]{22}","server_name":"weather","used_dcr":true\}\n$)re");
  EXPECT_TRUE(std::regex_match(begun.out, kBeginLine)) << begun.out;
  EXPECT_EQ(active(), "0");
  EXPECT_EQ(row("SELECT connection_type FROM mcp_servers WHERE name = 'weather'"), "http");
  EXPECT_EQ(row("SELECT substr(client_secret, 1, 7) FROM oauth_configs"), "enc:v2:");
  EXPECT_EQ(row("SELECT substr(client_secret, 1, 7) FROM dynamic_oauth_clients"), "enc:v2:");
  EXPECT_EQ(row("SELECT scope IS NULL FROM oauth_configs"), "1");  // only "mcp:" scopes advertised

  const auto line = nlohmann::json::parse(begun.out, nullptr, false);
  ASSERT_TRUE(line.is_object());
  EXPECT_EQ(visit(line["authorize_url"].get<std::string>()), 200);
  ASSERT_FALSE(listener.code().empty());
  EXPECT_EQ(listener.state(), line["state"].get<std::string>());

  const std::string input = completion_input(listener.code(), listener.state());
  const RunResult done = complete(input);
  EXPECT_EQ(done.out, kCompleted) << done.err;
  EXPECT_EQ(done.code, 0);
  EXPECT_EQ(active(), "1");
  EXPECT_EQ(row("SELECT substr(credential_value, 1, 7) || '|' || source FROM server_credentials "
                "WHERE credential_type = 'oauth_access_token'"),
            "enc:v2:|oauth");
  EXPECT_EQ(row("SELECT count(*) FROM oauth_pending"), "0");

  // The state is spent.
  const RunResult again = complete(input);
  EXPECT_EQ(again.code, 1);
  EXPECT_TRUE(again.out.starts_with("{\"error\":\"")) << again.out;
  EXPECT_TRUE(again.out.ends_with("\",\"success\":false}\n")) << again.out;
  EXPECT_EQ(again.err.find("Error: "), std::string::npos) << again.err;
}

TEST_F(OauthTwoStep, SdkExampleFullFlow) {
  testing::SdkOAuthExample example;
  ASSERT_TRUE(example.running());
  full_flow(example.url());
}

TEST_F(OauthTwoStep, ProviderStandinFullFlow) {
  // The stand-in checks the PKCE verifier and the redirect URI of the code.
  OAuthProviderStandin provider;
  provider.set_scopes_supported({"mcp:tools"});
  provider.set_strict_codes(true);
  serve_mcp(provider);
  full_flow(provider.base() + "/mcp");
  ASSERT_EQ(provider.token_requests().size(), 1u);
  EXPECT_EQ(provider.token_requests()[0].form()["resource"], provider.base() + "/mcp");
}

TEST_F(OauthTwoStep, StateExpiresAfterSixHundredSeconds) {
  OAuthProviderStandin provider;
  serve_mcp(provider);
  const std::string url = provider.base() + "/mcp";

  const std::string old = begun_state(begin(url));
  testing::exec(*db_, "UPDATE oauth_pending SET created_at = " + std::to_string(unix_now() - 601));
  const RunResult expired = complete(completion_input("code-1", old));
  EXPECT_EQ(expired.out, kExpired);
  EXPECT_EQ(expired.code, 1);
  EXPECT_EQ(row("SELECT count(*) FROM oauth_pending"), "0");
  EXPECT_EQ(active(), "0");

  // Exactly 600 s passes; tried again when the clock ticked during the run,
  // which leaves the age in doubt.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::string state = begun_state(begin(url));
    const std::int64_t at = unix_now();
    testing::exec(*db_, "UPDATE oauth_pending SET created_at = " + std::to_string(at - 600));
    const RunResult done = complete(completion_input("code-1", state));
    if (done.out != kCompleted && unix_now() != at) continue;
    EXPECT_EQ(done.out, kCompleted) << done.err;
    EXPECT_EQ(active(), "1");
    return;
  }
  ADD_FAILURE() << "the clock ticked during every attempt";
}

TEST_F(OauthTwoStep, BadInputGoesThroughTheErrorLine) {
  const RunResult r = complete("{");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: Failed to parse stdin as JSON: ")) << r.err;

  const RunResult no_state = complete("{\"code\":\"c\"}");
  EXPECT_EQ(no_state.out, "");
  EXPECT_NE(no_state.err.find("Failed to parse stdin as JSON: missing field `state`"), std::string::npos)
      << no_state.err;
}

TEST_F(OauthTwoStep, TwoCompletionsAtOnceOneSucceeds) {
  OAuthProviderStandin provider;
  serve_mcp(provider);
  const std::string state = begun_state(begin(provider.base() + "/mcp"));
  const std::string input = completion_input("code-1", state);
  RunResult first;
  RunResult second;
  std::thread other([&] { second = complete(input); });
  first = complete(input);
  other.join();
  const int successes = (first.out == kCompleted) + (second.out == kCompleted);
  EXPECT_EQ(successes, 1) << first.out << second.out;
  EXPECT_EQ(first.code + second.code, 1);
  EXPECT_EQ(provider.token_requests().size(), 1u);
}

TEST_F(OauthTwoStep, NoMetadataLeavesTheServerTablesAlone) {
  OAuthProviderStandin provider;
  provider.set_metadata_answer(OAuthProviderStandin::text_answer(404, ""));
  const std::string before = row("SELECT count(*) FROM mcp_servers");
  const RunResult r = begin(provider.base() + "/mcp");
  EXPECT_EQ(r.out, kDiscoveryFailed);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.find("Error: "), std::string::npos) << r.err;
  EXPECT_EQ(row("SELECT count(*) FROM mcp_servers"), before);
  EXPECT_EQ(row("SELECT count(*) FROM oauth_configs"), "0");
}

TEST_F(OauthTwoStep, MetadataUnderAPathIssuer) {
  OAuthProviderStandin provider("/tenant");
  provider.serve_metadata_forms(true, false);
  serve_mcp(provider);
  // With DEBUG the progress goes to standard error; standard output keeps
  // the one line.
  const RunResult r = begin(provider.base() + "/mcp", {}, {{"DEBUG", "1"}});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_NE(r.err.find("🔍 [PRM] Fetching PRM document from: " + provider.base() + "/prm\n"), std::string::npos)
      << r.err;
  EXPECT_TRUE(nlohmann::json::parse(r.out)["authorize_url"].get<std::string>().starts_with(
      provider.issuer() + "/authorize?"))
      << r.out;
  EXPECT_EQ(provider.requests_to("/.well-known/oauth-authorization-server/tenant").size(), 1u);
  EXPECT_EQ(provider.registration_requests().size(), 1u);
}

TEST_F(OauthTwoStep, ClientChoice) {
  OAuthProviderStandin provider;
  serve_mcp(provider);
  const std::string url = provider.base() + "/mcp";

  // --client-id: no registration, the given client stored.
  const RunResult manual = begin(url, {"--client-id", "manual-id", "--client-secret", "manual-secret"});
  ASSERT_EQ(manual.code, 0) << manual.out << manual.err;
  EXPECT_TRUE(manual.out.ends_with(",\"server_name\":\"weather\",\"used_dcr\":false}\n")) << manual.out;
  EXPECT_TRUE(provider.registration_requests().empty());
  EXPECT_EQ(row("SELECT client_id || '|' || substr(client_secret, 1, 7) FROM oauth_configs"), "manual-id|enc:v2:");

  // A registration the provider refuses.
  provider.queue_registration_answer(OAuthProviderStandin::oauth_error(400, "invalid_redirect_uri"));
  const RunResult refused = begin(url);
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(refused.out.starts_with("{\"error\":\"DCR registration failed for weather: ")) << refused.out;
  EXPECT_TRUE(refused.out.ends_with(". This provider may require a manually-created OAuth app. Set client "
                                    "credentials in .env or pass --client-id / --client-secret.\"}\n"))
      << refused.out;
  EXPECT_EQ(active(), "0");

  // No registration endpoint and no client id (a secret alone is ignored).
  nlohmann::json doc = provider.default_metadata();
  doc.erase("registration_endpoint");
  provider.set_metadata(doc);
  const RunResult none = begin(url, {"--client-secret", "lonely"});
  EXPECT_EQ(none.out, kNoRegistration);
  EXPECT_EQ(none.code, 1);

  // A redirect URI that is no URL fails at the authorization URL, after the
  // configuration was written and before any pending row.
  const std::string pending = row("SELECT count(*) FROM oauth_pending");
  redirect_ = "not-a-url";
  const RunResult bad_redirect = begin(url, {"--client-id", "other-id"});
  EXPECT_EQ(bad_redirect.code, 1);
  EXPECT_TRUE(bad_redirect.out.starts_with("{\"error\":\"")) << bad_redirect.out;
  EXPECT_EQ(row("SELECT client_id || '|' || redirect_uri FROM oauth_configs"), "other-id|not-a-url");
  EXPECT_EQ(row("SELECT count(*) FROM oauth_pending"), pending);
}

TEST_F(OauthTwoStep, PlainHttpTokenEndpointOffLoopbackIsNeverAsked) {
  OAuthProviderStandin provider;
  serve_mcp(provider);
  nlohmann::json doc = provider.default_metadata();
  doc["token_endpoint"] = "http://example.invalid/token";
  provider.set_metadata(doc);
  const std::string state = begun_state(begin(provider.base() + "/mcp"));
  // The input in its array form.
  const RunResult r = complete("[\"code-1\", \"" + state + "\"]");
  EXPECT_EQ(r.out, "{\"error\":\"Token exchange failed\",\"success\":false}\n") << r.err;
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(row("SELECT count(*) FROM server_credentials"), "0");
  EXPECT_EQ(active(), "0");
}

}  // namespace
}  // namespace orv
