// The 401 branch of the HTTP exchange: the one refresh per call through the
// OAuth service (a recording one, and the real one against the provider
// stand-in) under the server's renewal lock, with credentials in a real core
// database, and the AuthenticationRequired that discovery fills, against a
// loopback stand-in and the MCP SDK's OAuth example server.
#include "mcp_client/http_connection.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "db/credentials.h"
#include "db/database.h"
#include "db/servers.h"
#include "oauth_handler/renew_lock.h"
#include "process/spawn.h"
#include "support/free_port.h"
#include "support/oauth_provider_standin.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::mcp_client {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Auth = RemoteServerError::AuthenticationRequired;

// The constructor puts the scheme before this and the metadata URL with its closing quote after
// it, because the port in that URL is known only once the server is bound.
constexpr std::string_view kChallengeTail = R"(error="invalid_token", resource_metadata=")";

// An MCP endpoint that answers 401 to every POST whose Authorization is not
// "Bearer fresh-token", and serves discovery documents on GET. Records the
// Authorization of every POST.
class Protected {
 public:
  // The order matters: the handlers are in place before the server listens, binding gives the port
  // that origin() needs, and the wait for is_running() lets a test send its first request as soon
  // as the fixture is built.
  Protected() {
    server_.Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      // Handlers run on the server's threads while the test reads from its own, so the recorded
      // posts and the documents are guarded by one mutex.
      std::lock_guard lock(mu_);
      // Recorded before the check, so refused requests are in the list as well. A POST without the
      // header is recorded as an empty string.
      posts_.push_back(req.get_header_value("Authorization"));
      if (req.get_header_value("Authorization") != "Bearer fresh-token") {
        res.status = 401;
        res.set_header("WWW-Authenticate", challenge_);
        res.set_content(R"({"error":"invalid_token"})", "application/json");
        return;
      }
      const json request = json::parse(req.body);
      res.set_content(json{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", {{"tools", json::array()}}}}.dump(),
                      "application/json");
    });
    // The pattern takes every GET path. A path that was not given to serve() answers 404, which is
    // how a test leaves a discovery document out.
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      const auto it = docs_.find(req.path);
      if (it == docs_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/json");
    });
    // The system picks a free port, so tests running side by side do not collide.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    challenge_ = "Bearer " + std::string(kChallengeTail) + origin() + "/prm\"";
  }
  // stop() makes listen_after_bind() return, which lets the join finish. Destroying a thread that
  // is still joinable would end the whole test program.
  ~Protected() {
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url() const { return origin() + "/mcp"; }
  const std::string& challenge() const { return challenge_; }
  void set_challenge(std::string value) { challenge_ = std::move(value); }
  void serve(const std::string& path, std::string body) {
    std::lock_guard lock(mu_);
    docs_[path] = std::move(body);
  }
  // Returns a copy made under the lock, so the caller can compare it while the server goes on
  // recording.
  std::vector<std::string> posts() {
    std::lock_guard lock(mu_);
    return posts_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::string challenge_;
  std::map<std::string, std::string> docs_;
  std::vector<std::string> posts_;
};

// The OAuth subsystem's refresh and store, recorded; the grant gives
// "fresh-token" unless told to fail, and stores nothing.
class RecordingTokens final : public OAuthTokenService {
 public:
  struct Grant {
    std::int64_t server_id = 0;
    std::string token_endpoint;
    std::string refresh_token;
  };
  // The database is ignored and nothing is written, so a fresh token in the connection's headers
  // can only have come from the returned value.
  Result<std::string> refresh_and_store(const std::shared_ptr<db::Database>&, const db::OAuthConfig& config,
                                        std::string_view refresh_token) override {
    // Recorded before the refusal is looked at, so a refused grant counts too. The token is copied
    // because the view is only lent for the call.
    grants.push_back({config.server_id, config.token_endpoint, std::string(refresh_token)});
    if (refuse) return fail("provider rejected the refresh: invalid_grant");
    return access_token;
  }
  bool refuse = false;
  std::string access_token = "fresh-token";
  std::vector<Grant> grants;
};

// A core database holding the server, optionally its refresh token (a
// plain value) and its OAuth settings.
class HttpUnauthorized : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    database_ = *opened;
    auto id = database_->upsert_server("remote", db::MCPConnectionType::HTTP{standin_.url(), {}, {}}, std::nullopt);
    ASSERT_TRUE(id) << id.error().chain();
    server_id_ = *id;
  }
  void store_refresh_token(const std::string& value) {
    testing::exec(*database_, "INSERT INTO server_credentials (server_id, credential_type, credential_value, source) "
                              "VALUES (" + std::to_string(server_id_) + ", 'oauth_refresh_token', '" + value +
                                  "', 'oauth')");
  }
  // Replaces on a conflict where the refresh token's helper only inserts, so a test can change the
  // stored access token halfway through.
  void store_access_token(const std::string& value) {
    testing::exec(*database_, "INSERT OR REPLACE INTO server_credentials (server_id, credential_type, "
                              "credential_value, source) VALUES (" + std::to_string(server_id_) +
                                  ", 'oauth_access_token', '" + value + "', 'oauth')");
  }
  void store_oauth_config(const std::string& authorize = "https://id.test/authorize",
                          const std::string& token = "https://id.test/token") {
    testing::exec(*database_, "INSERT INTO oauth_configs (server_id, authorization_endpoint, token_endpoint, client_id) "
                              "VALUES (" + std::to_string(server_id_) + ", '" + authorize + "', '" + token +
                                  "', 'client-1')");
  }
  // The two flags leave out the database or the server id; handle_unauthorized needs both before
  // it tries a refresh.
  HttpMCPConnection connection(std::uint32_t max_retries = 3, bool with_database = true, bool with_id = true) {
    HttpConnectionOptions o;
    if (with_id) o.server_id = server_id_;
    o.server_name = "remote";
    if (with_database) o.database = database_;
    // The stale token makes the first POST draw a 401. The second header is there to show that a
    // refresh replaces the "Authorization" entry and leaves the others alone.
    o.headers = std::map<std::string, std::string>{{"Authorization", "Bearer stale-token"}, {"X-Other", "1"}};
    o.max_retries = max_retries;
    return HttpMCPConnection(standin_.url(), HttpTransportMode::Http, o);
  }

  // Declared before the database, so it is destroyed after it: the fixture lets go of the database
  // before its folder goes away.
  testing::TempDir dir_;
  Protected standin_;
  std::shared_ptr<db::Database> database_;
  std::int64_t server_id_ = 0;
};

// Null when the connection holds no error or one of another kind. The pointer leads into the
// connection's own error, so fetch it again after each further request.
const Auth* auth_required(const HttpMCPConnection& c) {
  return c.last_error() ? std::get_if<Auth>(&c.last_error()->value) : nullptr;
}

TEST_F(HttpUnauthorized, RefreshOnceThenRetryWithTheNewTokenKeptForLaterCalls) {
  // The blanks around the token are trimmed when the credentials are read; the grant below must
  // see plain "rt-1".
  store_refresh_token("  rt-1\n");
  // The stored access token is the one the connection sends: renewed.
  store_access_token("stale-token");
  store_oauth_config();
  auto tokens = std::make_shared<RecordingTokens>();
  auto c = connection();
  c.set_token_service(tokens);

  auto listed = c.send_request("tools/list", std::nullopt);
  ASSERT_TRUE(listed) << listed.error().message();
  // One call makes two POSTs: the first draws the 401, the refresh swaps the header, and the retry
  // goes through.
  EXPECT_EQ(standin_.posts(), (std::vector<std::string>{"Bearer stale-token", "Bearer fresh-token"}));
  ASSERT_EQ(tokens->grants.size(), 1u);
  EXPECT_EQ(tokens->grants[0].server_id, server_id_);
  EXPECT_EQ(tokens->grants[0].refresh_token, "rt-1");
  EXPECT_EQ(tokens->grants[0].token_endpoint, "https://id.test/token");
  // The whole map is compared, so a second "Authorization" entry or a lost "X-Other" would show.
  EXPECT_EQ(c.headers(), (std::map<std::string, std::string>{{"Authorization", "Bearer fresh-token"}, {"X-Other", "1"}}));

  // The next call starts with the renewed header, meets no 401 and so asks for no further grant.
  ASSERT_TRUE(c.send_request("tools/list", std::nullopt));
  EXPECT_EQ(standin_.posts().back(), "Bearer fresh-token");
  EXPECT_EQ(tokens->grants.size(), 1u);
}

TEST_F(HttpUnauthorized, ATokenAnotherRenewerStoredUnderTheLockIsUsedWithoutAGrant) {
  store_refresh_token("rt-1");
  store_access_token("stale-token");
  store_oauth_config();
  auto tokens = std::make_shared<RecordingTokens>();
  tokens->access_token = "never-asked-for";
  auto c = connection();
  c.set_token_service(tokens);

  // Another process is renewing: the transport waits for its lock, then
  // finds the token it stored.
  auto held = oauth_handler::lock_renewal(*database_, server_id_);
  // The test holds the lock before the call starts, so the call cannot get past it until the new
  // token is stored.
  ASSERT_TRUE(held) << held.error().chain();
  // A Result needs a value from the start; this failure stays in place if the thread never assigns
  // one.
  Result<json> listed = fail("not run");
  std::thread call([&] { listed = c.send_request("tools/list", std::nullopt); });
  // Gives the call time to draw its 401 and reach the lock, having read the stale token once
  // already. Only its second read, made under the lock, can then find the new one.
  std::this_thread::sleep_for(300ms);
  // Stored while the lock is still held, as a renewer would do. The waiting call then finds
  // "fresh-token", which differs from the "stale-token" it sent, and takes it without a grant.
  store_access_token("fresh-token");
  held->lock.release();
  // The join comes before any look at the result, which the other thread writes.
  call.join();
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_TRUE(tokens->grants.empty());
  EXPECT_EQ(standin_.posts(), (std::vector<std::string>{"Bearer stale-token", "Bearer fresh-token"}));
}

TEST_F(HttpUnauthorized, TheDefaultServiceRenewsAtTheProviderAndStoresTheTokens) {
  // The provider answers one queued grant with both a new access token and a new refresh token, as
  // a provider that rotates refresh tokens does.
  testing::OAuthProviderStandin provider;
  provider.queue_token_answer(testing::OAuthProviderStandin::Grant::RefreshToken,
                              testing::OAuthProviderStandin::json_answer(
                                  200, {{"access_token", "fresh-token"}, {"token_type", "bearer"},
                                        {"expires_in", 3600}, {"refresh_token", "rt-2"}}));
  store_refresh_token("rt-1");
  store_oauth_config(provider.authorization_endpoint(), provider.token_endpoint());
  // No service is set on this connection, so refresh_token_once falls back to
  // oauth_token_service(), which runs the real OAuthHandler and reads the new token back from the
  // database.
  auto c = connection();

  auto listed = c.send_request("tools/list", std::nullopt);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(standin_.posts(), (std::vector<std::string>{"Bearer stale-token", "Bearer fresh-token"}));
  const auto grants = provider.token_requests();
  ASSERT_EQ(grants.size(), 1u);
  // The grant spends the old refresh token; the rotated "rt-2" must be what is stored afterwards,
  // or the next renewal would send a spent one.
  EXPECT_EQ(grants[0].form().at("refresh_token"), "rt-1");
  auto stored = database_->load_server_credentials(server_id_);
  ASSERT_TRUE(stored);
  std::map<std::string, std::optional<std::string>> by_type;
  for (const auto& credential : *stored) by_type[credential.credential_type] = credential.credential_value;
  EXPECT_EQ(by_type["oauth_access_token"], "fresh-token");
  EXPECT_EQ(by_type["oauth_refresh_token"], "rt-2");
  // The lock is a file named after the server's id, in a folder beside the database. It stays
  // there after the lock is released.
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / ".orv" / "oauth" / (std::to_string(server_id_) + ".lock")));

  // A provider's rejection is a diagnostic line, then discovery.
  testing::EnvGuard env;
  env.set("DEBUG", "1");
  provider.queue_token_answer(testing::OAuthProviderStandin::Grant::RefreshToken,
                              testing::OAuthProviderStandin::oauth_error(400, "invalid_grant"));
  // Makes the stored token equal to the one the new connection sends. With "fresh-token" left in
  // the row, the transport would take that one and never ask the provider.
  store_access_token("stale-token");
  // A new connection starts again from the stale header, as the first one already carries the
  // renewed token.
  auto again = connection();
  ::testing::internal::CaptureStderr();
  ASSERT_FALSE(again.send_request("tools/list", std::nullopt));
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(auth_required(again));
  EXPECT_NE(lines.find("⚠️  [oauth-refresh] Refresh failed for remote: Failed to refresh access token\n"),
            std::string::npos)
      << lines;
  // One grant that succeeded and one that was rejected: the rejection is not tried again.
  EXPECT_EQ(provider.token_requests().size(), 2u);
}

// With no retries allowed, the refresh succeeds but no attempt is left to use its token. The call
// fails, yet the new header stays, so the next call can start with it.
TEST_F(HttpUnauthorized, RefreshOnTheLastAttemptEndsTheCallButKeepsTheHeader) {
  store_refresh_token("rt-1");
  store_oauth_config();
  auto tokens = std::make_shared<RecordingTokens>();
  auto c = connection(/*max_retries=*/0);
  c.set_token_service(tokens);
  auto listed = c.send_request("tools/list", std::nullopt);
  ASSERT_FALSE(listed);
  // The count in the message is 1 although max_retries is 0: it matches the one POST that was
  // made.
  EXPECT_EQ(listed.error().message(), "Request failed after 1 retries");
  EXPECT_EQ(standin_.posts().size(), 1u);
  EXPECT_EQ(c.headers()->at("Authorization"), "Bearer fresh-token");
}

// The first 401 leads to a grant, the retry with its token draws another 401, and this time
// already_refreshed_ is set, so discovery follows instead of a second grant. Without that flag a
// server that refuses every token would use up a grant on each attempt.
TEST_F(HttpUnauthorized, ASecondUnauthorizedInOneCallGoesToDiscovery) {
  store_refresh_token("rt-1");
  store_oauth_config();
  // A service whose token the server still refuses.
  auto tokens = std::make_shared<RecordingTokens>();
  auto c = connection();
  tokens->access_token = "still-refused";
  c.set_token_service(tokens);
  auto listed = c.send_request("tools/list", std::nullopt);
  ASSERT_FALSE(listed);
  ASSERT_TRUE(auth_required(c));
  EXPECT_EQ(remote_error_kind(listed.error()), 2u);
  EXPECT_EQ(standin_.posts(), (std::vector<std::string>{"Bearer stale-token", "Bearer still-refused"}));
  EXPECT_EQ(tokens->grants.size(), 1u);
}

TEST_F(HttpUnauthorized, WithoutWhatARefreshNeedsTheCallGoesStraightToDiscovery) {
  struct Case {
    std::string name;
    // No value stores no row, and the blank one trims to the empty text. With no access token
    // stored either, both cases end before the renewal lock is taken.
    std::optional<std::string> refresh_token;
    // "config" stores the OAuth settings; the other two say what the connection is given. Without
    // settings the refresh gets as far as the lock and then gives up.
    bool config, database, id;
  } cases[] = {
      {"no database", "rt-1", true, false, true},
      {"no server id", "rt-1", true, true, false},
      {"blank refresh token", " \t ", true, true, true},
      {"no refresh token", std::nullopt, true, true, true},
      {"no OAuth settings", "rt-1", false, true, true},
  };
  for (const auto& c : cases) {
    // The cases share one database, so rows left by the case before would hide what this one
    // lacks.
    testing::exec(*database_, "DELETE FROM server_credentials; DELETE FROM oauth_configs;");
    if (c.refresh_token) store_refresh_token(*c.refresh_token);
    if (c.config) store_oauth_config();
    auto tokens = std::make_shared<RecordingTokens>();
    auto conn = connection(3, c.database, c.id);
    conn.set_token_service(tokens);
    ASSERT_FALSE(conn.send_request("tools/list", std::nullopt)) << c.name;
    EXPECT_TRUE(auth_required(conn)) << c.name;
    EXPECT_TRUE(tokens->grants.empty()) << c.name;
    // The header is replaced only after a successful refresh, so the old token must still be
    // there.
    EXPECT_EQ(conn.headers()->at("Authorization"), "Bearer stale-token") << c.name;
  }
}

TEST_F(HttpUnauthorized, AFailedRefreshIsOnlyADiagnosticLine) {
  store_refresh_token("rt-1");
  store_oauth_config();
  testing::EnvGuard env;
  env.set("DEBUG", "1");
  auto refusing = std::make_shared<RecordingTokens>();
  refusing->refuse = true;
  // Each run uses a new connection but the same service, so the grants add up over both runs.
  auto attempt = [&] {
    auto conn = connection();
    conn.set_token_service(refusing);
    ::testing::internal::CaptureStderr();
    auto listed = conn.send_request("tools/list", std::nullopt);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(listed);
    EXPECT_TRUE(auth_required(conn));
    return lines;
  };
  std::string lines = attempt();
  EXPECT_NE(lines.find("⚠️  [oauth-refresh] Refresh failed for remote: provider rejected the refresh: invalid_grant\n"),
            std::string::npos)
      << lines;
  // The service was asked once and refused. The count is checked again after the second run, where
  // it must not grow.
  EXPECT_EQ(refusing->grants.size(), 1u);

  // Without its renewal lock the transport renews nothing.
  std::filesystem::remove_all(dir_.path() / ".orv" / "oauth");
  // A plain file takes the place of the lock folder, so the lock cannot be taken and the refresh
  // ends before the service is asked.
  std::filesystem::create_directories(dir_.path() / ".orv");
  { std::ofstream(dir_.path() / ".orv" / "oauth") << "not a folder"; }
  lines = attempt();
  EXPECT_NE(lines.find("⚠️  [oauth-refresh] Refresh failed for remote: could not take the renewal lock\n"),
            std::string::npos)
      << lines;
  EXPECT_EQ(refusing->grants.size(), 1u);
  // Two runs with one POST each: a failed refresh goes on to discovery in the same attempt and
  // does not send the request again.
  EXPECT_EQ(standin_.posts().size(), 2u) << "one POST per call";
}

TEST_F(HttpUnauthorized, AuthenticationRequiredCarriesDiscoveryAndTheHeader) {
  // Discovery follows a chain: the challenge names /prm, which names this server's origin as the
  // authorisation server, whose well-known document gives the endpoints. The "resource" must match
  // the URL the connection uses, or the metadata is passed over.
  standin_.serve("/prm", R"({"resource":")" + standin_.url() + R"(","authorization_servers":[")" + standin_.origin() +
                             R"("],"scopes_supported":["mcp:tools"]})");
  standin_.serve("/.well-known/oauth-authorization-server",
                 R"({"issuer":")" + standin_.origin() + R"(","authorization_endpoint":"https://id.test/a","token_endpoint":"https://id.test/t"})");
  // No database and no server id are given, so the 401 goes straight to discovery.
  HttpConnectionOptions o;  // no name
  HttpMCPConnection c(standin_.url(), HttpTransportMode::Http, o);
  auto listed = c.send_request("tools/list", std::nullopt);
  ASSERT_FALSE(listed);
  const Auth* auth = auth_required(c);
  ASSERT_TRUE(auth);
  // An unnamed connection is called "server" in the error, but "unknown" in the diagnostic lines.
  EXPECT_EQ(auth->server_name, "server");
  EXPECT_EQ(auth->www_authenticate, standin_.challenge());
  // The endpoints and issuer come from the authorisation server's document, the scopes from /prm.
  // The last two fields have no source here and stay unset.
  EXPECT_EQ(auth->oauth_info, (OAuthDiscoveryInfo{"https://id.test/a", "https://id.test/t", standin_.origin(),
                                                  std::vector<std::string>{"mcp:tools"}, std::nullopt, std::nullopt}));
  EXPECT_EQ(listed.error().message(), "Authentication required for server 'server'");

  // Metadata naming another resource is passed over: the info holds none of
  // its endpoints, the origin's own documents answering nothing.
  standin_.serve("/.well-known/oauth-authorization-server", "{}");
  standin_.serve("/prm", R"({"resource":"https://other.example/mcp","authorization_servers":[")" + standin_.origin() + R"("]})");
  ASSERT_FALSE(c.send_request("tools/list", std::nullopt));
  ASSERT_TRUE(auth_required(c));
  // The info is present but empty: discovery ran through without finding anything. Had discovery
  // itself failed, there would be no info at all.
  EXPECT_EQ(auth_required(c)->oauth_info, OAuthDiscoveryInfo{});

  // A header that is not plain text is not handed on.
  standin_.set_challenge("Bearer realm=\"caf\xc3\xa9\"");
  ASSERT_FALSE(c.send_request("tools/list", std::nullopt));
  ASSERT_TRUE(auth_required(c));
  // The two bytes 0xc3 0xa9 lie above 0x7e, so plain_header_text turns the whole value down and
  // does not cut them out.
  EXPECT_EQ(auth_required(c)->www_authenticate, std::nullopt);
  // Discovery still runs, only without the header to guide it.
  EXPECT_TRUE(auth_required(c)->oauth_info);
}

TEST(HttpAuthorisation, SdkOAuthExampleGivesItsDemoServer) {
  // The example runs two servers, one for MCP and one for authorisation. Both ports are picked
  // before either is bound, so the same one could come up twice; the loop draws again until they
  // differ.
  const int mcp_port = testing::free_loopback_port();
  int auth_port = testing::free_loopback_port();
  while (auth_port == mcp_port) auth_port = testing::free_loopback_port();
  process::SpawnOptions o;
  o.argv = {"node", std::string(ORV_INTEROP_DIR) +
                        "/node_modules/@modelcontextprotocol/sdk/dist/esm/examples/server/simpleStreamableHttp.js",
            "--oauth"};
  o.env = {{"MCP_PORT", std::to_string(mcp_port)}, {"MCP_AUTH_PORT", std::to_string(auth_port)}};
  o.in = process::Stdio::null;
  o.out = process::Stdio::null;
  o.err = process::Stdio::null;
  o.register_child = true;
  auto child = process::spawn(o);
  ASSERT_TRUE(child) << child.error().message();
  // Ends the child on every way out, including the early return of a failed ASSERT, and waits for
  // it so that no zombie process is left.
  struct Reaper {
    process::Child& child;
    ~Reaper() {
      (void)child.kill(SIGKILL);
      (void)child.wait();
    }
  } reaper{*child};
  httplib::Client mcp("127.0.0.1", mcp_port);
  httplib::Client auth("127.0.0.1", auth_port);
  mcp.set_read_timeout(2s);
  auth.set_read_timeout(2s);
  // Waits until both servers answer, up to 200 rounds with 50 ms between them. Any HTTP status
  // counts as an answer, even a 404. Running out of rounds is not checked here; it shows in the
  // assertions below.
  for (int i = 0; i < 200 && !(mcp.Get("/") && auth.Get("/")); ++i) std::this_thread::sleep_for(50ms);

  const std::string url = "http://localhost:" + std::to_string(mcp_port) + "/mcp";
  const std::string issuer = "http://localhost:" + std::to_string(auth_port);
  HttpConnectionOptions opts;
  opts.server_name = "demo";
  HttpMCPConnection c(url, HttpTransportMode::Http, opts);
  // The connection has no headers at all, hence the "Missing Authorization header" in the
  // challenge expected below.
  auto answer = c.send_request("tools/list", std::nullopt);
  ASSERT_FALSE(answer);
  const Auth* required = auth_required(c);
  ASSERT_TRUE(required) << answer.error().message();
  EXPECT_EQ(required->server_name, "demo");
  ASSERT_TRUE(required->oauth_info);
  EXPECT_EQ(required->oauth_info->authorization_endpoint, issuer + "/authorize");
  EXPECT_EQ(required->oauth_info->token_endpoint, issuer + "/token");
  // This issuer ends in a slash while the endpoints have a single one before their path, so the
  // issuer cannot simply be put in front of them.
  EXPECT_EQ(required->oauth_info->issuer, issuer + "/");
  EXPECT_EQ(required->www_authenticate,
            "Bearer error=\"invalid_token\", error_description=\"Missing Authorization header\", "
            "resource_metadata=\"http://localhost:" + std::to_string(mcp_port) +
                "/.well-known/oauth-protected-resource/mcp\"");
}

}  // namespace
}  // namespace orv::mcp_client
