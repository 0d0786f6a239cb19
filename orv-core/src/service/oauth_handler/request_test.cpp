// The sending policy of oauth_request (plain-http refusal, no redirects, the
// time limit) against the authorization-server stand-in, and the stand-in's
// own wire behaviour that the other OAuth tests lean on.
#include "oauth_handler/request.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/oauth_provider_standin.h"
#include "support/scoped_env.h"
#include "util/base64.h"
#include "util/json_instances.h"

namespace orv::oauth_handler {
namespace {

using testing::OAuthProviderStandin;

// Puts the process-wide limits back after a test shortened them.
class LimitsGuard {
 public:
  // The old limits are copied into saved_ in the initializer list, before the body sets the new
  // ones; read any later, the shortened limits would be saved and put back.
  explicit LimitsGuard(RequestLimits limits) : saved_(request_limits()) { set_request_limits(limits); }
  // Runs on the early return of a failed ASSERT too, so later tests in the same process do not
  // inherit the short limits.
  ~LimitsGuard() { set_request_limits(saved_); }

 private:
  RequestLimits saved_;
};

TEST(OauthRequestTest, SecureEndpointTable) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://auth.example.com/token", true},
      {"https://127.0.0.1/token", true},
      {"http://localhost/token", true},
      {"http://LocalHost:8080/token", true},
      {"http://127.0.0.1:9/token", true},
      {"http://127.254.3.4/token", true},
      {"http://[::1]:8080/token", true},
      {"http://auth.example.com/token", false},
      {"http://128.0.0.1/token", false},
      {"http://10.0.0.1/token", false},
      {"http://localhost.example.com/token", false},
      {"http://127.0.0.1.example.com/token", false},
      {"http://[::2]/token", false},
  };
  for (const auto& c : cases) {
    const auto status = require_secure_endpoint(c.url);
    EXPECT_EQ(status.has_value(), c.allowed) << c.url;
    // error() may be read only when there is no value, so a URL wrongly accepted fails the line
    // above and skips this check.
    if (!c.allowed && !status) {
      EXPECT_EQ(status.error().message(), std::string("refusing to send OAuth credentials over plain http to ") + c.url);
    }
  }
  const auto bad = require_secure_endpoint("not a url");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("invalid URL not a url")) << bad.error().chain();
}

// The .invalid top-level domain never resolves, so the exact message proves that the refusal came
// from the policy check and not from a failed name lookup.
TEST(OauthRequestTest, CredentialsToPlainHttpHostAreRefusedBeforeSending) {
  OAuthRequest request;
  request.method = "POST";
  request.url = "http://auth.example.invalid/token";
  request.body = "grant_type=refresh_token&refresh_token=r1";
  request.carries_credentials = true;
  const auto started = std::chrono::steady_clock::now();
  const auto response = oauth_request(request);
  // A refusal is an error of the Result itself, whereas a timeout or an HTTP status comes back
  // inside a response.
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(),
            "refusing to send OAuth credentials over plain http to http://auth.example.invalid/token");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

TEST(OauthRequestTest, RedirectIsTheAnswerNotFollowed) {
  OAuthProviderStandin standin;
  OAuthProviderStandin::Answer moved = OAuthProviderStandin::text_answer(302, "");
  moved.headers.emplace_back("Location", standin.base() + "/elsewhere");
  standin.serve("/moved", moved);
  // A client that followed the redirect would get status 200 and leave a second entry in the
  // request log, so the checks below would catch it twice.
  standin.serve("/elsewhere", OAuthProviderStandin::text_answer(200, "followed"));

  OAuthRequest request;
  request.url = standin.base() + "/moved";
  const auto response = oauth_request(request);
  ASSERT_TRUE(response) << response.error().chain();
  // ok() means that an HTTP answer arrived, not that its status is a success: it holds for this
  // 302 and for the 400, 401 and 500 answers further down.
  ASSERT_TRUE(response->ok()) << response->message;
  EXPECT_EQ(response->status(), 302);
  ASSERT_EQ(standin.requests().size(), 1u);
  EXPECT_EQ(standin.requests()[0].path, "/moved");
}

TEST(OauthRequestTest, SilentEndpointCostsOneLimit) {
  OAuthProviderStandin standin;
  standin.serve("/token", OAuthProviderStandin::silence());
  // The two limits lie far apart so that the elapsed time tells which one applied: the token limit
  // ends the wait near 400 ms, while the discovery limit of 5000 ms would break the 3000 ms bound
  // below.
  const LimitsGuard limits({.discovery = std::chrono::milliseconds(5000), .token = std::chrono::milliseconds(400)});

  OAuthRequest request;
  request.method = "POST";
  request.url = standin.base() + "/token";
  request.body = "x=1";
  const auto started = std::chrono::steady_clock::now();
  const auto response = oauth_request(request);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(response) << response.error().chain();
  EXPECT_EQ(response->failure, net::HttpFailure::TimedOut) << response->message;
  EXPECT_GE(took, std::chrono::milliseconds(350));
  EXPECT_LT(took, std::chrono::milliseconds(3000));

  // A request's own limit wins over the process-wide one.
  request.limit = std::chrono::milliseconds(150);
  // The limits guard is still in force, so 150 ms competes with 400 ms; finishing under 350 ms
  // rules out the process-wide value.
  const auto own_started = std::chrono::steady_clock::now();
  const auto own = oauth_request(request);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->failure, net::HttpFailure::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - own_started, std::chrono::milliseconds(350));
}

TEST(OauthRequestTest, DebugLinesShowNamesAndLengthsOnly) {
  OAuthProviderStandin standin;
  testing::EnvGuard env;
  env.set("DEBUG", "1");
  OAuthRequest request;
  request.method = "POST";
  // The query code=code-secret-1 has 5 + 13 = 18 bytes, the length expected in the trace after the
  // question mark. The header value below has 7 + 15 = 22, counting the scheme and its space.
  request.url = standin.token_endpoint() + "?code=code-secret-1";
  request.headers = {{"Authorization", "Bearer header-secret-1"}};
  request.body = "refresh_token=body-secret-1";
  ::testing::internal::CaptureStderr();
  const auto response = oauth_request(request);
  // Taken before the first ASSERT, since an early return would leave stderr captured for the tests
  // that follow.
  const std::string out = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(response && response->ok());
  EXPECT_NE(out.find("Authorization (22 bytes)"), std::string::npos) << out;
  EXPECT_NE(out.find(standin.token_endpoint() + "?<18 bytes>"), std::string::npos) << out;
  // The secrets are searched without their last two characters, so a value cut short would be
  // found too. Bearer is in the list because even the scheme of the header has to stay out.
  for (const char* secret : {"code-secret", "header-secret", "body-secret", "Bearer"}) {
    EXPECT_EQ(out.find(secret), std::string::npos) << secret << " in:\n" << out;
  }
}

TEST(OauthRequestTest, DefaultLimits) {
  const RequestLimits defaults;
  EXPECT_EQ(defaults.discovery, std::chrono::milliseconds(10'000));
  EXPECT_EQ(defaults.token, std::chrono::milliseconds(30'000));
}

// --- the stand-in --------------------------------------------------------

Result<net::HttpResponse> post_form(const std::string& url, const std::string& body, net::HttpHeaders headers = {}) {
  OAuthRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = std::move(headers);
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = body;
  return oauth_request(request);
}

nlohmann::json body_json(const Result<net::HttpResponse>& response) {
  // A failed request yields JSON null. Indexing that null gives null again, so a comparison on a
  // field fails as an ordinary check instead of throwing.
  if (!response || !response->ok()) return nullptr;
  // The last argument turns parse exceptions off: a body that is not JSON gives a discarded value,
  // for which is_object() is false.
  return nlohmann::json::parse(response->body, nullptr, false);
}

TEST(OauthProviderStandinTest, MetadataAtEachFormOfAnIssuerPath) {
  OAuthProviderStandin root;
  OAuthRequest get;
  get.url = root.base() + "/.well-known/oauth-authorization-server";
  auto doc = body_json(oauth_request(get));
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc["issuer"], root.base());
  EXPECT_EQ(doc["token_endpoint"], root.base() + "/token");

  OAuthProviderStandin tenant("/tenant/");
  EXPECT_EQ(tenant.issuer(), tenant.base() + "/tenant");
  for (const auto& url : {tenant.metadata_url(), tenant.appended_metadata_url()}) {
    get.url = url;
    doc = body_json(oauth_request(get));
    ASSERT_TRUE(doc.is_object()) << url;
    EXPECT_EQ(doc["issuer"], tenant.base() + "/tenant");
    EXPECT_EQ(doc["registration_endpoint"], tenant.base() + "/tenant/register");
  }
  // With a path in the issuer the root location stays unanswered, so a client that loses the path
  // gets a 404 instead of a plausible document.
  get.url = tenant.base() + "/.well-known/oauth-authorization-server";
  const auto at_root = oauth_request(get);
  ASSERT_TRUE(at_root);
  EXPECT_EQ(at_root->status(), 404);
}

TEST(OauthProviderStandinTest, AuthorizeRedirectsWithCodeAndCheckedPkce) {
  OAuthProviderStandin standin;
  const std::string verifier(43, 'v');

  OAuthRequest authorize;
  // state holds an encoded plus sign, which has to come back still encoded, because a bare + in a
  // query reads as a space. The challenge has 15 characters while a base64url SHA-256 digest has
  // 43, so it cannot match any verifier.
  authorize.url = standin.authorization_endpoint() +
                  "?response_type=code&client_id=c1&state=st%2B1&code_challenge=wrong-challenge"
                  "&code_challenge_method=S256&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fcallback";
  const auto redirect = oauth_request(authorize);
  ASSERT_TRUE(redirect && redirect->ok());
  EXPECT_EQ(redirect->status(), 302);
  const auto location = redirect->head.header("Location");
  ASSERT_TRUE(location);
  EXPECT_EQ(*location, "http://127.0.0.1:9/callback?code=code-1&state=st%2B1");

  // The recorded challenge does not match the verifier: invalid_grant, and
  // the code is spent.
  const std::string form = "grant_type=authorization_code&code=code-1&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fcallback"
                           "&client_id=c1&code_verifier=" + verifier;
  auto answer = post_form(standin.token_endpoint(), form);
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_EQ(answer->status(), 400);
  EXPECT_EQ(body_json(answer)["error"], "invalid_grant");

  // A code the stand-in never issued is taken as it is.
  answer = post_form(standin.token_endpoint(), "grant_type=authorization_code&code=other&redirect_uri=x&client_id=c1");
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_EQ(answer->status(), 200);
  const auto tokens = body_json(answer);
  EXPECT_EQ(tokens["access_token"], "access-1");
  EXPECT_EQ(tokens["refresh_token"], "refresh-1");
  EXPECT_EQ(tokens["expires_in"], 3600);
  EXPECT_EQ(tokens["token_type"], "Bearer");
}

TEST(OauthProviderStandinTest, RefreshRotationRevokesAndBasicIsChecked) {
  OAuthProviderStandin standin;
  // The colon, ampersand and space are there to exercise the encoding: an unencoded colon in the
  // id would move the point where Basic credentials are split.
  standin.require_basic_on_refresh(std::pair<std::string, std::string>{"id:1", "s&c ret"});
  // "id%3A1:s%26c+ret", form-encoded parts joined by a colon.
  const std::string good = "Basic " + util::base64_encode(std::string("id%3A1:s%26c+ret"));
  const std::string bad = "Basic " + util::base64_encode(std::string("id%3A1:other"));

  auto answer = post_form(standin.token_endpoint(), "grant_type=refresh_token&refresh_token=r0", {{"Authorization", bad}});
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_EQ(answer->status(), 401);
  EXPECT_EQ(body_json(answer)["error"], "invalid_client");

  answer = post_form(standin.token_endpoint(), "grant_type=refresh_token&refresh_token=r0", {{"Authorization", good}});
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_EQ(answer->status(), 200);
  EXPECT_EQ(body_json(answer)["refresh_token"], "refresh-1");

  // r0 was rotated away.
  answer = post_form(standin.token_endpoint(), "grant_type=refresh_token&refresh_token=r0", {{"Authorization", good}});
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_EQ(answer->status(), 400);
  EXPECT_EQ(body_json(answer)["error"], "invalid_grant");

  const auto seen = standin.token_requests();
  // Refused attempts are recorded as well: index 0 is the bad secret, 1 the successful refresh and
  // 2 the reuse of r0.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].form().at("refresh_token"), "r0");
  const auto creds = seen[1].basic_credentials();
  ASSERT_TRUE(creds);
  EXPECT_EQ(creds->first, "id:1");
  EXPECT_EQ(creds->second, "s&c ret");
}

TEST(OauthProviderStandinTest, QueuedAnswersComeFirstThenDefaults) {
  OAuthProviderStandin standin;
  // The answer is queued for one grant type and used once: the first refresh takes the error, and
  // the identical second one gets the default 200.
  standin.queue_token_answer(OAuthProviderStandin::Grant::RefreshToken,
                             OAuthProviderStandin::oauth_error(400, "invalid_grant", "expired", "https://e/x"));
  standin.queue_registration_answer(OAuthProviderStandin::text_answer(500, "down"));

  auto answer = post_form(standin.token_endpoint(), "grant_type=refresh_token&refresh_token=r");
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_EQ(answer->status(), 400);
  EXPECT_EQ(body_json(answer), nlohmann::json::parse(
                                   R"({"error":"invalid_grant","error_description":"expired","error_uri":"https://e/x"})"));
  answer = post_form(standin.token_endpoint(), "grant_type=refresh_token&refresh_token=r");
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_EQ(answer->status(), 200);

  OAuthRequest reg;
  reg.method = "POST";
  reg.url = standin.registration_endpoint();
  reg.headers = {{"Content-Type", "application/json"}};
  reg.body = R"({"redirect_uris":["http://127.0.0.1:1/callback"],"client_name":"n"})";
  auto registered = oauth_request(reg);
  ASSERT_TRUE(registered && registered->ok());
  EXPECT_EQ(registered->status(), 500);
  // Registration follows the same pattern: the queued 500 is used up, and the repeated request
  // reaches the default 201.
  registered = oauth_request(reg);
  ASSERT_TRUE(registered && registered->ok());
  EXPECT_EQ(registered->status(), 201);
  const auto doc = body_json(registered);
  EXPECT_EQ(doc["client_id"], "standin-client");
  EXPECT_EQ(doc["client_secret"], "standin-secret");
  EXPECT_EQ(doc["client_name"], "n");
  ASSERT_EQ(standin.registration_requests().size(), 2u);
  EXPECT_EQ(standin.registration_requests()[1].json()["client_name"], "n");
}

}  // namespace
}  // namespace orv::oauth_handler
