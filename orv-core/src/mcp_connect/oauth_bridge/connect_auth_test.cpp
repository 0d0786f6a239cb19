// The hand-over of a refused connect to OAuth, on real parts: a real
// orv-core.db, an MCP server on loopback that answers 401 until it sees the
// token the provider stand-in issued, and the provider stand-in for the
// metadata, the registration and the token endpoint.
#include "oauth_bridge/connect_auth.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "credential_crypto/credential_crypto.h"
#include "db/database.h"
#include "db/servers.h"
#include "mcp_client/http_connection.h"
#include "mcp_client/transport.h"
#include "mcp_client/universal_client.h"
#include "oauth_handler/callback.h"
#include "support/browser_stub.h"
#include "support/core_db.h"
#include "support/mcp_http_standin.h"
#include "support/oauth_provider_standin.h"
#include "support/port_search_lock.h"
#include "support/pseudo_terminal.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::oauth_bridge {
namespace {

using json = nlohmann::json;
using mcp_client::RemoteServerError;
using mcp_client::UniversalMCPClient;
using testing::OAuthProviderStandin;
using Headers = std::map<std::string, std::string>;

// The exact text on standard error, with "remote" being the server name the fixture registers.
// Tests compare the whole stream with it, so any further line there fails them.
const std::string kNeedsAuthorization = "🔐 remote needs authorization — run: orv-core credentials remote auth\n";

// Covers a mixed list, a list where nothing is left, an empty list and near misses of the prefix.
// The last row loses "mcp:" alone, since "mcp" has no colon and "MCP:tools" differs in case.
TEST(KeptScopes, ScopesOfMcpItselfAreDropped) {
  struct Case {
    std::vector<std::string> scopes;
    std::optional<std::string> kept;
  };
  const std::vector<Case> cases = {
      {{"read", "mcp:tools", "write"}, "read write"},
      {{"mcp:tools", "mcp:admin"}, std::nullopt},
      {{}, std::nullopt},
      {{"mcp", "MCP:tools", "mcp:"}, "mcp MCP:tools"},  // only the exact four-byte prefix goes
  };
  for (const Case& c : cases) EXPECT_EQ(kept_scopes(c.scopes), c.kept);
}

// The MCP server answers 401 with a challenge naming the resource metadata
// the provider serves, unless the request carries `accepted_`.
class HandOver : public testing::CoreDbTest {
 protected:
  // Held first, for the whole test: its flow searches for a port from 8080.
  testing::PortSearchLock port_search_;
  // The order matters: the base fixture provides the directory and database used below, and the
  // resource metadata has to be served before a test's first handshake can discover it.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    // Debug lines share standard error with the one line that tests compare exactly. Tests that
    // want them switch DEBUG on themselves, after the handshake.
    env_.set("DEBUG", nullptr);
    env_.set("ORV_PROJECT_PATH", dir_.path().c_str());
    // The install key is settled once per process; settle it here, so that
    // its one-time notice never falls into a captured run.
    ASSERT_TRUE(credential_crypto::encrypt_credential(project::Root{dir_.path()}, "warm-up"));
    provider_.set_scopes_supported({"read", "mcp:tools", "write"});
    serve_resource_metadata(json::array({provider_.issuer()}));
    auto id = db_->upsert_server("remote", connection(), std::nullopt);
    ASSERT_TRUE(id) << id.error().message();
    id_ = *id;
  }

  // Names no transport of its own. The X-Configured header is there to show that a rebuilt
  // transport still sends what the person configured.
  db::MCPConnectionType connection() const {
    return db::MCPConnectionType::HTTP{mcp_.url(), Headers{{"X-Configured", "kept"}}, std::nullopt};
  }

  // Each entry is either an issuer string, whose metadata has to be fetched, or an object with the
  // metadata inline. Serving /prm again from a test replaces the list set up by the fixture.
  void serve_resource_metadata(const json& authorization_servers) {
    provider_.serve("/prm", OAuthProviderStandin::json_answer(
                                200, {{"resource", mcp_.url()},
                                      {"authorization_servers", authorization_servers},
                                      {"scopes_supported", {"read", "mcp:tools", "write"}}}));
  }

  // The id and the database are open so that a test can leave out the database; the overload
  // without arguments gives the usual pair.
  UniversalMCPClient client(std::optional<std::int64_t> id, db::DatabasePtr database) {
    auto made = UniversalMCPClient::new_("remote", connection(), id, std::move(database));
    EXPECT_TRUE(made) << made.error().message();
    return std::move(*made);
  }
  UniversalMCPClient client() { return client(id_, db_); }

  // The failure of the client's handshake: the 401 with what discovery found.
  Error refused(UniversalMCPClient& c) {
    // Besides returning the error, the handshake leaves the typed failure in this client's
    // transport, where handle_auth_error looks for it. A test must therefore hand the same client
    // to run().
    auto init = c.initialize();
    EXPECT_FALSE(init);
    if (init) return Error("connected");
    EXPECT_EQ(mcp_client::remote_error_kind(init.error()),
              RemoteServerError::Variant(RemoteServerError::AuthenticationRequired{}).index());
    return init.error();
  }

  void store(const db::OAuthConfig& config) {
    auto saved = db_->save_oauth_config(config);
    ASSERT_TRUE(saved) << saved.error().message();
  }
  // Reads the row afresh, so a test sees what was saved and not what the client holds in memory. A
  // failed read is reported and then looks like a missing row.
  std::optional<db::OAuthConfig> stored() {
    auto read = db_->get_oauth_config(id_);
    EXPECT_TRUE(read) << read.error().message();
    return read ? *read : std::nullopt;
  }

  // The answer and what it wrote on each stream.
  struct Outcome {
    Result<bool> answer;
    std::string out;
    std::string err;
  };
  // In a call such as run(c, refused(c), false) the handshake is finished before capturing starts,
  // so the two strings hold the hand-over's output alone.
  Outcome run(UniversalMCPClient& c, const Error& failure, bool interactive) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The overload with `interactive` given ignores both the real terminal and the process-wide
    // ban, so these tests behave the same in any order and on any machine.
    auto answer = handle_auth_error(c, failure, interactive);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    return {std::move(answer), std::move(out), std::move(err)};
  }

  testing::EnvGuard env_;
  OAuthProviderStandin provider_;
  std::string accepted_ = "Bearer access-1";
  // Declared after provider_ and accepted_ because its handler reads both: members are destroyed
  // in reverse order, so the server goes first. accepted_ is looked up at each request, which lets
  // a test change the valid token while the server runs.
  testing::McpHttpStandin mcp_{[this](const testing::StandinRequest& r, httplib::Response& res) {
    auto auth = r.headers.find("Authorization");
    if (auth != r.headers.end() && auth->second == accepted_) {
      if (r.method() == "initialize") {
        testing::McpHttpStandin::result(
            r, res, {{"protocolVersion", r.offered_version()}, {"capabilities", json::object()},
                     {"serverInfo", {{"name", "guarded"}, {"version", "1"}}}});
      } else {
        // Messages other than initialize, such as the notification that follows it, need no body
        // and are just accepted.
        res.status = 202;
      }
      return;
    }
    res.status = 401;
    // The quoted form of the parameter, pointing at the document that serve_resource_metadata()
    // put in place.
    res.set_header("WWW-Authenticate", "Bearer resource_metadata=\"" + provider_.base() + "/prm\"");
    res.set_content(R"({"error":"invalid_token"})", "application/json");
  }};
  std::int64_t id_ = 0;
};

// The client makes no handshake here and the errors are built by hand, so an empty provider log
// proves that the hand-over itself fetched nothing. Both values of `interactive` are tried because
// the kind is checked before that matters.
TEST_F(HandOver, FailuresOtherThanAuthorisationAreLeftAloneSilently) {
  auto c = client();
  const std::vector<Error> failures = {
      RemoteServerError{RemoteServerError::Timeout{"slow"}}.to_error(),
      RemoteServerError{RemoteServerError::InvalidResponse{"garbled"}}.to_error(),
      RemoteServerError{RemoteServerError::ServerError{503, "busy"}}.to_error(),
      RemoteServerError{RemoteServerError::SessionExpired{"remote"}}.to_error(),
      Error("Authentication required for server 'remote'"),  // the text alone names no kind
  };
  for (const Error& failure : failures) {
    SCOPED_TRACE(failure.message());
    for (bool interactive : {false, true}) {
      const Outcome o = run(c, failure, interactive);
      ASSERT_TRUE(o.answer);
      EXPECT_FALSE(*o.answer);
      EXPECT_EQ(o.out, "");
      EXPECT_EQ(o.err, "");
    }
  }
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_TRUE(provider_.requests().empty());
}

// The failure is a genuine 401 with discovery facts and the client has an id, so the missing
// database alone must stop the hand-over. Only registrations are checked, because the handshake's
// own discovery has already sent the provider requests.
TEST_F(HandOver, AClientWithoutADatabaseIsLeftAloneSilently) {
  auto c = client(id_, nullptr);
  const Error failure = refused(c);
  const Outcome o = run(c, failure, true);
  ASSERT_TRUE(o.answer);
  EXPECT_FALSE(*o.answer);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(provider_.registration_requests().empty());
}

// Every field starts with a value the provider does not use, so each check tells whether the
// stored or the discovered one won. Endpoints, scope and issuer are replaced; client id, secret
// and redirect URI stay.
TEST_F(HandOver, TheDiscoverySaveKeepsWhatThePersonSet) {
  db::OAuthConfig hand;
  hand.server_id = id_;
  hand.authorization_endpoint = "https://old.example/authorize";
  hand.token_endpoint = "https://old.example/token";
  hand.client_id = "hand-client";
  hand.client_secret = "hand-secret";
  hand.redirect_uri = "http://localhost:9911/hand";
  hand.scope = "hand-scope";
  hand.provider_name = "hand-provider";
  store(hand);

  auto c = client();
  const Outcome o = run(c, refused(c), false);
  ASSERT_TRUE(o.answer);
  EXPECT_FALSE(*o.answer);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, kNeedsAuthorization);

  auto now = stored();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->authorization_endpoint, provider_.authorization_endpoint());
  EXPECT_EQ(now->token_endpoint, provider_.token_endpoint());
  EXPECT_EQ(now->client_id, "hand-client");
  EXPECT_EQ(now->client_secret, "hand-secret");
  EXPECT_EQ(now->redirect_uri, "http://localhost:9911/hand");
  // The discovered read, mcp:tools and write replace "hand-scope", because a kept scope takes
  // precedence over the stored one.
  EXPECT_EQ(now->scope, "read write");
  EXPECT_EQ(now->provider_name, provider_.issuer());
  // A stored client is used again: nothing is registered.
  EXPECT_TRUE(provider_.registration_requests().empty());
}

// When kept_scopes() leaves nothing, discovered_config() falls back to the stored scope. Both the
// provider and the /prm document are changed, so neither source of scopes offers a usable one.
TEST_F(HandOver, ScopesOfMcpAloneLeaveTheStoredScope) {
  provider_.set_scopes_supported({"mcp:tools", "mcp:admin"});
  provider_.serve("/prm", OAuthProviderStandin::json_answer(
                              200, {{"resource", mcp_.url()},
                                    {"authorization_servers", {provider_.issuer()}},
                                    {"scopes_supported", {"mcp:tools", "mcp:admin"}}}));
  // The stored client id also keeps registration out of this test.
  db::OAuthConfig hand;
  hand.server_id = id_;
  hand.client_id = "hand-client";
  hand.redirect_uri = "http://localhost:8080/callback";
  hand.scope = "hand-scope";
  store(hand);

  auto c = client();
  const Error failure = refused(c);
  // Switched on after the handshake, so that its own debug lines are not printed into the test
  // log.
  env_.set("DEBUG", "1");
  const Outcome o = run(c, failure, false);
  ASSERT_TRUE(o.answer);
  EXPECT_FALSE(*o.answer);
  // Searched for and not compared whole, because other debug lines and the authorisation line are
  // on the same stream.
  EXPECT_NE(o.err.find("⚠️  Discovered scopes are MCP-specific ([\"mcp:tools\", \"mcp:admin\"]) — omitting from "
                       "OAuth config. Configure valid scopes manually.\n"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.out, "");
  auto now = stored();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->scope, "hand-scope");
}

// Nothing is stored at first, so the default redirect URI is used and a client is registered.
// Saving it lets a later connect reuse this client instead of making another.
TEST_F(HandOver, OnPipesAClientIsRegisteredAndSavedButNothingIsAsked) {
  auto c = client();
  const Outcome o = run(c, refused(c), false);
  ASSERT_TRUE(o.answer);
  EXPECT_FALSE(*o.answer);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, kNeedsAuthorization);

  const auto registrations = provider_.registration_requests();
  ASSERT_EQ(registrations.size(), 1u);
  // The port is still 8080: on pipes with_listener_port() is not called.
  EXPECT_EQ(registrations[0].json()["redirect_uris"], json::array({"http://localhost:8080/callback"}));
  auto now = stored();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->client_id, "standin-client");
  EXPECT_EQ(now->client_secret, "standin-secret");
  EXPECT_EQ(now->redirect_uri, "http://localhost:8080/callback");
  EXPECT_EQ(now->scope, "read write");
  // Neither the authorisation nor the token endpoint was visited, so the flow did not start.
  EXPECT_TRUE(provider_.authorize_requests().empty());
  EXPECT_TRUE(provider_.token_requests().empty());
}

// The registration endpoint is found but refuses. The hand-over goes on to save the configuration
// without a client, then ends with the advice, even though a person is there to answer.
TEST_F(HandOver, WithoutARegisteredClientThePersonIsToldHowToConfigureOne) {
  provider_.set_registration_answer(OAuthProviderStandin::oauth_error(400, "invalid_client_metadata"));
  auto c = client();
  const Outcome o = run(c, refused(c), true);
  ASSERT_TRUE(o.answer);
  EXPECT_FALSE(*o.answer);
  EXPECT_EQ(o.out,
            "📝 Please configure OAuth client credentials:\n"
            "   orv-core credentials remote o-auth --client-id YOUR_CLIENT_ID --client-secret YOUR_CLIENT_SECRET\n");
  EXPECT_EQ(o.err, "");
  auto now = stored();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->client_id, std::nullopt);
  // The endpoints are saved all the same, so the client credentials are all that is left to
  // supply.
  EXPECT_EQ(now->authorization_endpoint, provider_.authorization_endpoint());
  EXPECT_TRUE(provider_.authorize_requests().empty());
}

TEST_F(HandOver, AFirstAuthorizationServerWithoutRegistrationMeansNoRegistration) {
  // Inline metadata without a registration endpoint first, a registering
  // provider second: only the first is looked at.
  serve_resource_metadata(json::array({{{"issuer", "https://first.example"},
                                        {"authorization_endpoint", provider_.authorization_endpoint()},
                                        {"token_endpoint", provider_.token_endpoint()}},
                                       provider_.issuer()}));
  auto c = client();
  // Interactive, so that the missing client shows up as advice on standard output, the proof that
  // the second provider was not tried in its place.
  const Outcome o = run(c, refused(c), true);
  ASSERT_TRUE(o.answer);
  EXPECT_FALSE(*o.answer);
  EXPECT_TRUE(provider_.registration_requests().empty());
  EXPECT_NE(o.out.find("📝 Please configure OAuth client credentials:\n"), std::string::npos) << o.out;
}

// AuthenticationFailed brings no discovery, so the hand-over works from the stored row alone. The
// endpoints are complete and only the client id is missing, which is the case the second advice
// text is for.
TEST_F(HandOver, AStoredConfigurationWithoutClientIdIsNamedAndNothingElseHappens) {
  db::OAuthConfig partial;
  partial.server_id = id_;
  partial.authorization_endpoint = provider_.authorization_endpoint();
  partial.token_endpoint = provider_.token_endpoint();
  partial.redirect_uri = "http://localhost:8080/callback";
  store(partial);
  auto c = client();
  const Outcome o = run(c, RemoteServerError{RemoteServerError::AuthenticationFailed{"bad token"}}.to_error(), true);
  ASSERT_TRUE(o.answer);
  EXPECT_FALSE(*o.answer);
  EXPECT_EQ(o.out,
            "📝 OAuth config exists but client_id is missing.\n"
            "   Configure with: orv-core credentials remote o-auth --client-id YOUR_CLIENT_ID\n");
  EXPECT_EQ(o.err, "");
  // The client made no handshake, so this covers the hand-over entirely: no metadata, registration
  // or authorisation request.
  EXPECT_TRUE(provider_.requests().empty());
}

// Even on pipes no line is written: without a stored row the function returns before it reaches
// the line naming the command, which would send the person to authorise with nothing configured.
TEST_F(HandOver, WithoutAnyConfigurationAnAuthenticationFailureIsNotHandled) {
  auto c = client();
  for (bool interactive : {false, true}) {
    const Outcome o = run(c, RemoteServerError{RemoteServerError::AuthenticationFailed{"bad"}}.to_error(), interactive);
    ASSERT_TRUE(o.answer);
    EXPECT_FALSE(*o.answer);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
  }
}

// The whole hand-over at a terminal, the browser being a stub that follows
// the provider's redirect to the listener.
class InteractiveHandOver : public HandOver {
 protected:
  // PATH is set to where the stub browser is found, so the flow opens that in place of a real one.
  // The shorter wait keeps a broken flow from blocking the test run for the full five minutes.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(HandOver::SetUp());
    env_.set("PATH", testing::browser_stub_path(bin_.path(), testing::kFetchingBrowser).c_str());
    oauth_handler::set_callback_wait_limit(std::chrono::seconds(20));
  }
  // The limit outlives the test object, so it is put back to the normal five minutes for the tests
  // that follow.
  void TearDown() override { oauth_handler::set_callback_wait_limit(std::chrono::minutes(5)); }
  testing::TempDir bin_;
};

// Starts with no stored configuration, so it passes through discovery, registration, the browser
// step, the token exchange and the rebuilt transport in one go.
TEST_F(InteractiveHandOver, TheFlowStoresTheTokenAndTheClientSendsIt) {
  auto c = client();
  const Outcome o = run(c, refused(c), true);
  ASSERT_TRUE(o.answer) << o.answer.error().chain();
  ASSERT_TRUE(*o.answer) << o.out << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_NE(o.out.find("✅ OAuth flow completed successfully!"), std::string::npos) << o.out;

  // The client was registered for the very redirect URI the flow sent.
  const auto registrations = provider_.registration_requests();
  const auto authorizations = provider_.authorize_requests();
  ASSERT_EQ(registrations.size(), 1u);
  ASSERT_EQ(authorizations.size(), 1u);
  // Taken from what the provider received, since the port depends on which ones are free.
  // Registration, authorisation request and stored row must agree on it.
  const std::string redirect = authorizations[0].query()["redirect_uri"];
  EXPECT_EQ(registrations[0].json()["redirect_uris"], json::array({redirect}));
  EXPECT_EQ(stored()->redirect_uri, redirect);
  EXPECT_EQ(authorizations[0].query()["client_id"], "standin-client");

  // The new transport carries the token beside the configured header.
  const auto* http = c.transport_as<mcp_client::HttpMCPConnection>();
  ASSERT_NE(http, nullptr);
  // Compared as a whole map, so an extra header fails as well as a lost one.
  EXPECT_EQ(http->headers(), (Headers{{"Authorization", "Bearer access-1"}, {"X-Configured", "kept"}}));
  // The hand-over swaps the transport but does not connect it; that is the caller's part. The
  // handshake then succeeds only if the server sees the new token.
  ASSERT_TRUE(c.connect());
  auto init = c.initialize();
  EXPECT_TRUE(init) << init.error().chain();
}

TEST_F(InteractiveHandOver, DebugLinesOfTheWholeHandOverHoldNoSecret) {
  // The prefix makes the tokens distinctive enough to search for in the output. accepted_ has to
  // follow it, or the server would refuse the token the provider issues.
  provider_.set_token_prefix("tok-");
  accepted_ = "Bearer tok-access-1";
  auto c = client();
  const Error failure = refused(c);
  env_.set("DEBUG", "1");
  const Outcome o = run(c, failure, true);
  ASSERT_TRUE(o.answer);
  ASSERT_TRUE(*o.answer) << o.out << o.err;
  // Shows that debug output was really captured up to the last step. Without this, the searches
  // below would pass on an empty string.
  EXPECT_NE(o.err.find("✅ OAuth token obtained. Reconnecting..."), std::string::npos) << o.err;
  // An empty code would be found at position 0 of any text and make the search below fail for the
  // wrong reason.
  ASSERT_FALSE(provider_.last_code().empty());
  // The code verifier is made during the flow, so the form sent to the token endpoint is where the
  // test can learn it.
  const auto token_form = provider_.token_requests().at(0).form();
  for (const std::string& secret : {std::string("tok-access-1"), std::string("tok-refresh-1"),
                                    std::string("standin-secret"), provider_.last_code(),
                                    token_form.at("code_verifier")}) {
    EXPECT_EQ(o.err.find(secret), std::string::npos) << secret << " in:\n" << o.err;
  }
}

// Standard input and output on a terminal (a pseudo-terminal's far end)
// while it lives, so that the hand-over's own terminal test says yes.
// Whatever the test prints meanwhile goes to that terminal, so checks are
// made once it is gone.
class AtATerminal {
 public:
  // Flushes first, so that text already buffered still reaches the real standard output, and keeps
  // copies of both descriptors before replacing them. ok_ turns true only when both copies and
  // both replacements worked.
  AtATerminal() {
    if (!terminal_.ok()) return;
    std::fflush(stdout);
    saved_in_ = ::dup(0);
    saved_out_ = ::dup(1);
    ok_ = saved_in_ >= 0 && saved_out_ >= 0 && ::dup2(terminal_.far_end, 0) == 0 &&
          ::dup2(terminal_.far_end, 1) == 1;
  }
  // The flush comes before the switch back, so that text printed meanwhile goes to the terminal
  // and not into the real output. A copy that was never made stays at -1 and is skipped.
  ~AtATerminal() {
    std::fflush(stdout);
    if (saved_in_ >= 0) ::dup2(saved_in_, 0), ::close(saved_in_);
    if (saved_out_ >= 0) ::dup2(saved_out_, 1), ::close(saved_out_);
  }
  // A copy would restore and close the same saved descriptors a second time.
  AtATerminal(const AtATerminal&) = delete;
  AtATerminal& operator=(const AtATerminal&) = delete;
  bool ok() const { return ok_; }
  // The machine has no pseudo-terminals at all.
  bool none_here() const { return terminal_.master < 0; }

 private:
  // Declared first, so it is destroyed last: the standard streams are back on their saved
  // descriptors before the terminal goes away.
  const testing::PseudoTerminal terminal_;
  int saved_in_ = -1;
  int saved_out_ = -1;
  bool ok_ = false;
};

// A process that serves other programs forbids the interactive part: at a
// terminal, where the flow runs otherwise, it then never starts.
TEST_F(InteractiveHandOver, AtATerminalTheFlowRunsUntilInteractionIsForbidden) {
  bool at_terminal = false;
  bool no_terminals = false;
  // Results are carried out of the inner block and checked after it, because a failure message
  // printed inside would go to the pseudo-terminal. They are optional since the calls may not run
  // at all.
  std::optional<Result<bool>> allowed, forbidden;
  std::size_t asked_before = 0, asked_after = 0;
  {
    const AtATerminal terminal;
    no_terminals = terminal.none_here();
    at_terminal = terminal.ok() && ::isatty(0) == 1 && ::isatty(1) == 1;
    if (at_terminal) {
      auto c = client();
      // The overload without `interactive`, so the real terminal test and the process-wide ban are
      // what is being tried here.
      allowed = handle_auth_error(c, refused(c));
      asked_before = provider_.authorize_requests().size();

      accepted_ = "Bearer none";  // the server refuses the stored token too
      // Cannot be undone in this process. Other tests are unaffected because run() passes
      // `interactive` itself.
      forbid_interactive_authorisation();
      auto again = client();
      forbidden = handle_auth_error(again, refused(again));
      asked_after = provider_.authorize_requests().size();
    }
  }
  // Comes before the assertions, so that a machine without pseudo-terminals skips the test, while
  // one that has them but could not switch the streams fails it.
  if (no_terminals) GTEST_SKIP() << "this machine has no pseudo-terminals";
  ASSERT_TRUE(at_terminal) << "standard input and output could not be put on a pseudo-terminal";
  ASSERT_TRUE(allowed && *allowed) << (allowed ? allowed->error().chain() : "");
  EXPECT_TRUE(**allowed);
  EXPECT_EQ(asked_before, 1u);
  ASSERT_TRUE(forbidden && *forbidden) << (forbidden ? forbidden->error().chain() : "");
  EXPECT_FALSE(**forbidden);
  // Still the one request from the first hand-over: the second found a stored client and a real
  // 401, yet sent nobody to the provider.
  EXPECT_EQ(asked_after, 1u);
}

// The browser step works and the provider issues a code, but exchanging it for a token is refused,
// so the failure comes as late in the flow as it can.
TEST_F(InteractiveHandOver, AFailedFlowIsNotHandledAndKeepsTheTransport) {
  provider_.set_token_answer(OAuthProviderStandin::Grant::AuthorizationCode,
                             OAuthProviderStandin::oauth_error(400, "invalid_grant"));
  auto c = client();
  const auto* before = c.transport_as<mcp_client::HttpMCPConnection>();
  const Outcome o = run(c, refused(c), true);
  ASSERT_TRUE(o.answer);
  EXPECT_FALSE(*o.answer);
  // The same address as before shows that replace_transport() was not reached.
  EXPECT_EQ(c.transport_as<mcp_client::HttpMCPConnection>(), before);
  // No credential row at all, so a failed exchange leaves no partial token behind for a later
  // connect to pick up.
  auto rows = db_->load_server_credentials(id_);
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
}

}  // namespace
}  // namespace orv::oauth_bridge
