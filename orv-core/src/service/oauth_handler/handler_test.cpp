// The OAuth handler against the authorization-server stand-in and a real
// core file: the authorisation URL with PKCE, the code exchange and how its
// answer is read, the stored token rows, the refresh-token grant and the
// expiry test. Secrets must never reach an error or a DEBUG line.
#include "oauth_handler/handler.h"

#include <openssl/sha.h>

#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/oauth_records.h"
#include "db/servers.h"
#include "net/curl_url.h"
#include "oauth_handler/request.h"
#include "support/free_port.h"
#include "support/oauth_provider_standin.h"
#include "support/scoped_env.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"
#include "util/base64.h"

namespace orv::oauth_handler {
namespace {

using Standin = testing::OAuthProviderStandin;
using Grant = Standin::Grant;

constexpr const char* kRedirect = "http://127.0.0.1:8080/callback";

// Whole seconds since the epoch, the unit in which expires_at is stored as text, so tests can
// compare the two directly.
std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Accepts letters, digits, '-' and '_' only; padding '=' is refused too. An empty text passes, so
// callers check the length separately.
bool base64url_alphabet(const std::string& text) {
  for (const char c : text) {
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

// Recomputes the PKCE S256 challenge from the verifier without using the handler, so that the
// handler's own value has something independent to be compared with. A SHA-256 digest is 32 bytes,
// which base64 turns into 44 characters with one '='; dropping it leaves the 43 characters that
// PkceVerifierStateAndChallenge expects.
std::string s256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  std::string b64 = util::base64_encode(digest, sizeof digest);
  // Swaps the two characters in which standard base64 differs from the URL-safe alphabet.
  for (char& c : b64) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return b64;
}

// The query of a URL, decoded, in order.
std::vector<std::pair<std::string, std::string>> query_pairs(const std::string& url) {
  const auto q = url.find('?');
  // A URL without '?' gives no pairs, so a missing Location header, passed in as an empty string,
  // shows up as failed comparisons and not as an exception from substr.
  if (q == std::string::npos) return {};
  return testing::OAuthStandinRequest::form_pairs(url.substr(q + 1));
}

// A remote server whose provider is the stand-in.
class OauthHandlerTest : public testing::ServersDbTest {
 protected:
  void SetUp() override {
    // Failures in the base SetUp do not stop this function by themselves; the wrapper makes it
    // return before db_ is used.
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    // Puts DEBUG in one known state for each test, whatever the surrounding environment holds;
    // DebugOutputHoldsNoSecret sets it for itself.
    env_.set("DEBUG", nullptr);
    auto id = db_->upsert_server("remote", db::MCPConnectionType::HTTP{"https://remote.test/mcp", {}, {}},
                                 std::nullopt);
    ASSERT_TRUE(id) << id.error().chain();
    // Config and row lookups both use this id, so it must be set before config(), handler() or
    // row() is called.
    server_id_ = *id;
  }

  // Passing std::nullopt makes a public client, which has no secret; the default is a confidential
  // one. Scope and resource stay unset unless a test fills them in.
  db::OAuthConfig config(std::optional<std::string> secret = "s3cret-value") const {
    db::OAuthConfig c;
    c.server_id = server_id_;
    c.authorization_endpoint = standin_.authorization_endpoint();
    c.token_endpoint = standin_.token_endpoint();
    c.client_id = "client-1";
    c.client_secret = std::move(secret);
    c.redirect_uri = kRedirect;
    return c;
  }
  // Each call builds a new handler on the same db_, so tests that call handler() repeatedly carry
  // nothing from one instance to the next except what is in the database.
  OAuthHandler handler(db::OAuthConfig c) const { return OAuthHandler(std::move(c), db_); }
  OAuthHandler handler() const { return handler(config()); }

  // The stored row of `type` as "value|expires_at|header_name|header_format|source".
  std::string row(const std::string& type) {
    auto credentials = db_->load_server_credentials(server_id_);
    EXPECT_TRUE(credentials);
    for (const auto& c : *credentials) {
      if (c.credential_type == type) {
        return c.credential_value.value_or("NULL") + "|" + c.expires_at.value_or("NULL") + "|" +
               c.header_name.value_or("NULL") + "|" + c.header_format.value_or("NULL") + "|" + c.source;
      }
    }
    // A marker that no stored row can produce, since a found row has four '|' in it.
    return "<none>";
  }

  // GoogleTest builds a new fixture for each TEST_F, so request counts start at zero and the
  // issued names start again at access-1 and refresh-1 in every test.
  Standin standin_;
  testing::EnvGuard env_;
  std::int64_t server_id_ = 0;
};

// --- authorization_url ----------------------------------------------------

TEST_F(OauthHandlerTest, PkceVerifierStateAndChallenge) {
  // The two requests come from separate handler instances with equal configuration, so any
  // difference between them must come from the random values.
  const auto first = handler().authorization_url(kRedirect);
  const auto second = handler().authorization_url(kRedirect);
  ASSERT_TRUE(first) << first.error().chain();
  ASSERT_TRUE(second);
  for (const auto* request : {&*first, &*second}) {
    // PKCE allows verifiers of 43 to 128 characters, and 115 lies inside that range.
    EXPECT_EQ(request->code_verifier.size(), 115u);
    EXPECT_EQ(request->state.size(), 22u);
    EXPECT_TRUE(base64url_alphabet(request->code_verifier)) << request->code_verifier;
    EXPECT_TRUE(base64url_alphabet(request->state)) << request->state;
    std::map<std::string, std::string> query;
    // Collecting into a map lets a later duplicate replace an earlier one, so this test cannot see
    // repeated parameters; AuthorizationUrlShapes compares the whole URL and would.
    for (auto& [k, v] : query_pairs(request->url)) query[k] = v;
    // Ties the challenge in the URL to the verifier handed back to the caller; if they came from
    // different random values, the later code exchange would be rejected.
    EXPECT_EQ(query["code_challenge"], s256(request->code_verifier));
    EXPECT_EQ(query["code_challenge"].size(), 43u);
    EXPECT_EQ(query["code_challenge_method"], "S256");
    EXPECT_EQ(query["state"], request->state);
  }
  EXPECT_NE(first->code_verifier, second->code_verifier);
  EXPECT_NE(first->state, second->state);
}

// Compares complete URLs, so the order of parameters, the joining of an existing query and the
// encoding are all fixed by this test.
TEST_F(OauthHandlerTest, AuthorizationUrlShapes) {
  struct Case {
    const char* name;
    std::string endpoint;
    std::optional<std::string> scope;
    std::optional<std::string> resource;
    std::string redirect;
    std::string head;  // everything before response_type
    std::string tail;  // everything after the redirect_uri parameter
  };
  // A query already in the endpoint is kept byte for byte and continued with '&', so "a%20b" is
  // not re-encoded. Scope words are split on blanks and joined again: "  read   write  " becomes
  // "read+write", while a scope of only blanks adds no parameter. An empty resource differs from
  // an absent one and still yields "&resource=".
  const std::vector<Case> cases = {
      {"plain", "https://auth.test/authorize", std::nullopt, std::nullopt, kRedirect,
       "https://auth.test/authorize?", ""},
      {"query kept", "https://auth.test/authorize?audience=a%20b&prompt=consent", std::nullopt, std::nullopt,
       kRedirect, "https://auth.test/authorize?audience=a%20b&prompt=consent&", ""},
      {"scope words", "https://auth.test/authorize", "  read   write  ", std::nullopt, kRedirect,
       "https://auth.test/authorize?", "&scope=read+write"},
      {"blank scope", "https://auth.test/authorize", "   ", std::nullopt, kRedirect, "https://auth.test/authorize?",
       ""},
      {"empty resource", "https://auth.test/authorize", "mcp:tools", "", kRedirect, "https://auth.test/authorize?",
       "&scope=mcp%3Atools&resource="},
      {"resource", "https://auth.test/authorize", std::nullopt, "https://mcp.test/mcp", kRedirect,
       "https://auth.test/authorize?", "&resource=https%3A%2F%2Fmcp.test%2Fmcp"},
      {"out of band", "https://auth.test/authorize", std::nullopt, std::nullopt, "urn:ietf:wg:oauth:2.0:oob",
       "https://auth.test/authorize?", ""},
  };
  for (const auto& c : cases) {
    auto cfg = config();
    cfg.authorization_endpoint = c.endpoint;
    cfg.scope = c.scope;
    cfg.resource = c.resource;
    const auto made = handler(cfg).authorization_url(c.redirect);
    ASSERT_TRUE(made) << c.name << ": " << made.error().chain();
    // The expected redirect is encoded by hand here, so that an encoding mistake in the handler is
    // not repeated in the expectation. For example, ':' is 0x3A: the high four bits give '3', the
    // low four give 'A', and the result is "%3A" with upper-case digits.
    std::string redirect_encoded;
    for (const char ch : c.redirect) {
      if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-' || ch == '_') {
        redirect_encoded += ch;
      } else {
        static constexpr char kHex[] = "0123456789ABCDEF";
        redirect_encoded += '%';
        redirect_encoded += kHex[static_cast<unsigned char>(ch) >> 4];
        redirect_encoded += kHex[static_cast<unsigned char>(ch) & 15];
      }
    }
    // State and challenge are random for each call, so they are taken from the returned request;
    // everything else in the URL is fixed text.
    const std::string expected = c.head + "response_type=code&client_id=client-1&state=" + made->state +
                                 "&code_challenge=" + s256(made->code_verifier) +
                                 "&code_challenge_method=S256&redirect_uri=" + redirect_encoded + c.tail;
    EXPECT_EQ(made->url, expected) << c.name;
  }
}

TEST_F(OauthHandlerTest, AuthorizationUrlRefusals) {
  // This configuration has two faults, a missing client id and an unusable endpoint. Getting the
  // client id message proves that this check comes before any URL is parsed.
  auto no_client = config();
  no_client.client_id.reset();
  no_client.authorization_endpoint = "not a url";
  auto made = handler(no_client).authorization_url(kRedirect);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(),
            "Client ID is required for OAuth flow. If using DCR, call register_dynamic_client() first.");

  // Only an absent client id is refused here; an empty string counts as present. The background
  // renewal is stricter and skips a blank one.
  auto empty_client = config();
  empty_client.client_id = "";
  EXPECT_TRUE(handler(empty_client).authorization_url(kRedirect));

  struct Case {
    const char* field;
    std::string authorize, token, redirect, error_prefix;
  };
  // Each of the first three cases breaks one URL. The last breaks all three and must name the
  // authorization endpoint, which shows that it is examined first. The token endpoint is checked
  // too, although it does not appear in the authorization URL.
  const std::vector<Case> cases = {
      {"authorization", "/authorize", "https://a.test/token", kRedirect, "invalid URL /authorize"},
      {"token", "https://a.test/authorize", "token", kRedirect, "invalid URL token"},
      {"redirect", "https://a.test/authorize", "https://a.test/token", "callback", "invalid URL callback"},
      {"first wins", "auth", "token", "callback", "invalid URL auth"},
  };
  for (const auto& c : cases) {
    auto cfg = config();
    cfg.authorization_endpoint = c.authorize;
    cfg.token_endpoint = c.token;
    made = handler(cfg).authorization_url(c.redirect);
    ASSERT_FALSE(made) << c.field;
    // Only the start is compared, because what follows it is the detail of the URL parsing.
    EXPECT_TRUE(made.error().message().starts_with(c.error_prefix)) << c.field << ": " << made.error().chain();
  }
}

// --- exchange_code --------------------------------------------------------

TEST_F(OauthHandlerTest, CodeFromTheAuthorizeRedirectIsExchangedWithItsVerifier) {
  // Walks the whole flow: build the URL, open it as a browser would, take the code from the
  // redirect and exchange it with the verifier that belongs to it.
  auto cfg = config();
  cfg.resource = "https://remote.test/mcp";
  const auto request = handler(cfg).authorization_url(kRedirect);
  ASSERT_TRUE(request);
  OAuthRequest open;
  open.url = request->url;
  const auto redirect = oauth_request(open);
  ASSERT_TRUE(redirect && redirect->ok());
  // The 302 itself must come back unfollowed, since the code and state are only in its Location
  // header.
  ASSERT_EQ(redirect->status(), 302);
  std::map<std::string, std::string> back;
  for (auto& [k, v] : query_pairs(redirect->head.header("Location").value_or(""))) back[k] = v;
  // The state must return unchanged; a client uses it to match the redirect to the request it
  // started.
  EXPECT_EQ(back["state"], request->state);

  const auto tokens = handler(cfg).exchange_code(back["code"], request->code_verifier, kRedirect);
  ASSERT_TRUE(tokens) << tokens.error().chain();
  // The fields of TokenResponse are, in order, access token, token type, lifetime in seconds,
  // refresh token and scope.
  EXPECT_EQ(*tokens, (TokenResponse{"access-1", "Bearer", 3600, "refresh-1", std::nullopt}));

  const auto sent = standin_.token_requests();
  ASSERT_EQ(sent.size(), 1u);
  // Comparing the whole map means that an extra form field fails the test just as a missing one
  // does.
  EXPECT_EQ(sent[0].form(), (std::map<std::string, std::string>{{"grant_type", "authorization_code"},
                                                                 {"code", back["code"]},
                                                                 {"redirect_uri", kRedirect},
                                                                 {"client_id", "client-1"},
                                                                 {"client_secret", "s3cret-value"},
                                                                 {"code_verifier", request->code_verifier},
                                                                 {"resource", "https://remote.test/mcp"}}));
  // The code exchange sends the client secret in the form and not as Basic authentication; the
  // refresh grant does the opposite, as RefreshWithBasicAuthenticationRotates shows.
  EXPECT_FALSE(sent[0].header("Authorization"));
  EXPECT_EQ(sent[0].header("Accept").value_or(""), "application/json");
  EXPECT_EQ(sent[0].header("Content-Type").value_or(""), "application/x-www-form-urlencoded");

  // A wrong verifier for an issued code is the provider's invalid_grant.
  const auto again = handler(cfg).authorization_url(kRedirect);
  open.url = again->url;
  ASSERT_TRUE(oauth_request(open));
  // last_code() belongs to the second authorization while the verifier is from the first, so the
  // code is valid and only the PKCE check can fail.
  const auto wrong = handler(cfg).exchange_code(standin_.last_code(), request->code_verifier, kRedirect);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().message().starts_with("Token endpoint returned error 400 Bad Request: {")) << wrong.error().chain();
}

TEST_F(OauthHandlerTest, ExchangeFormLeavesOutWhatIsNotConfigured) {
  // Without a secret there must be no client_secret field at all, not an empty one.
  auto cfg = config(std::nullopt);
  cfg.resource = "";
  // The empty second argument is the verifier, and it leads to a form without code_verifier. The
  // empty resource, by contrast, is still sent as an empty field, matching the authorization URL.
  ASSERT_TRUE(handler(cfg).exchange_code("c-9", "", kRedirect));
  const auto sent = standin_.token_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].form(), (std::map<std::string, std::string>{{"grant_type", "authorization_code"},
                                                                 {"code", "c-9"},
                                                                 {"redirect_uri", kRedirect},
                                                                 {"client_id", "client-1"},
                                                                 {"resource", ""}}));

  cfg.client_id.reset();
  const auto refused = handler(cfg).exchange_code("c-9", "v", kRedirect);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Client ID is required");
  // The count is still 1 from the first exchange, so the refusal happened before anything was
  // sent.
  EXPECT_EQ(standin_.token_requests().size(), 1u);
}

TEST_F(OauthHandlerTest, TokenAnswersAreReadOrRefused) {
  struct Case {
    const char* name;
    Standin::Answer answer;
    std::optional<TokenResponse> tokens;
    std::string error;  // the whole chain
  };
  // A lifetime that is text, has a fraction or is negative is treated as not given and does not
  // fail the exchange, while a missing or non-text access_token does. Refused 200 bodies are
  // described only by their size, since they may hold tokens: {"access_token":7} is reported as 18
  // bytes. Error statuses quote the body, because there the text is the provider's explanation.
  const std::vector<Case> cases = {
      {"only access_token", Standin::json_answer(200, {{"access_token", "at"}}),
       TokenResponse{"at", "Bearer", std::nullopt, std::nullopt, std::nullopt}, ""},
      {"every field", Standin::json_answer(201, {{"access_token", "at"}, {"token_type", "DPoP"}, {"expires_in", 60},
                                                  {"refresh_token", "rt"}, {"scope", "a b"}, {"extra", 1}}),
       TokenResponse{"at", "DPoP", 60, "rt", "a b"}, ""},
      {"expires_in as text", Standin::json_answer(200, {{"access_token", "at"}, {"expires_in", "3600"}}),
       TokenResponse{"at", "Bearer", std::nullopt, std::nullopt, std::nullopt}, ""},
      {"expires_in with fraction", Standin::json_answer(200, {{"access_token", "at"}, {"expires_in", 3600.5}}),
       TokenResponse{"at", "Bearer", std::nullopt, std::nullopt, std::nullopt}, ""},
      {"negative expires_in", Standin::json_answer(200, {{"access_token", "at"}, {"expires_in", -1}}),
       TokenResponse{"at", "Bearer", std::nullopt, std::nullopt, std::nullopt}, ""},
      {"no access_token", Standin::json_answer(200, {{"refresh_token", "rt-secret"}}), std::nullopt,
       "Missing access_token in response (body of 29 bytes)"},
      {"access_token not text", Standin::json_answer(200, {{"access_token", 7}}), std::nullopt,
       "Missing access_token in response (body of 18 bytes)"},
      {"not JSON", Standin::text_answer(200, R"({"access_token":"at-secret")"), std::nullopt,
       "Failed to parse token response (body of 27 bytes): the body is not valid JSON"},
      {"400 quoted", Standin::oauth_error(400, "invalid_grant"), std::nullopt,
       R"(Token endpoint returned error 400 Bad Request: {"error":"invalid_grant"})"},
      {"500 quoted", Standin::text_answer(500, "down"), std::nullopt,
       "Token endpoint returned error 500 Internal Server Error: down"},
  };
  for (const auto& c : cases) {
    // One answer is queued for one exchange, so each case meets exactly its own answer.
    standin_.queue_token_answer(Grant::AuthorizationCode, c.answer);
    const auto got = handler().exchange_code("code", "verifier", kRedirect);
    if (c.tokens) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().chain();
      EXPECT_EQ(*got, *c.tokens) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      // The full chain is compared, so a cause that quoted part of the body would fail here even
      // if the top message stayed the same.
      EXPECT_EQ(got.error().chain(), c.error) << c.name;
    }
  }
}

TEST_F(OauthHandlerTest, ExchangeTransportFailures) {
  // The body breaks off inside the token. The status is already 200 by then, so the failure is one
  // of reading and not of sending, and the partial token must not leak into the error.
  standin_.queue_token_answer(Grant::AuthorizationCode, Standin::cut_body(200, R"({"access_token":"at-sec)"));
  auto got = handler().exchange_code("code", "verifier", kRedirect);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "Failed to read response body");
  EXPECT_EQ(got.error().chain().find("at-sec"), std::string::npos) << got.error().chain();

  auto cfg = config();
  // Nothing listens on the free port, so the connection itself fails. Plain http is accepted here
  // because the host is loopback; the next case shows the refusal for another host.
  cfg.token_endpoint = "http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/token";
  got = handler(cfg).exchange_code("code", "verifier", kRedirect);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "Failed to send token request");
  EXPECT_EQ(got.error().causes().size(), 1u);

  // Names under .invalid never resolve, so without the scheme check this would end in a lookup
  // error. The exact refusal text proves that the check comes first and no credentials are put on
  // the wire.
  cfg.token_endpoint = "http://auth.example.invalid/token";
  got = handler(cfg).exchange_code("code", "verifier", kRedirect);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().chain(), "Failed to send token request: refusing to send OAuth credentials over plain "
                                 "http to http://auth.example.invalid/token");
}

// --- store_tokens ---------------------------------------------------------

TEST_F(OauthHandlerTest, StoredRowsAndTheirExpiry) {
  // The handler reads the clock at some moment between before and after, so the stored expiry must
  // lie between before + 3600 and after + 3600; an exact comparison would fail when the second
  // turns.
  const std::int64_t before = now_secs();
  ASSERT_TRUE(handler().store_tokens({"at-1", "Bearer", 3600, "rt-1", std::nullopt}));
  const std::int64_t after = now_secs();
  auto credentials = db_->load_server_credentials(server_id_);
  ASSERT_TRUE(credentials);
  std::optional<std::string> expires_at;
  for (const auto& c : *credentials) {
    if (c.credential_type == "oauth_access_token") expires_at = c.expires_at;
  }
  // Must hold before the dereferences below; it stays empty if no access token row was found or
  // the row has no expiry.
  ASSERT_TRUE(expires_at);
  // Ten digits means seconds; the same moment in milliseconds would have thirteen.
  EXPECT_EQ(expires_at->size(), 10u);
  EXPECT_GE(std::stoll(*expires_at), before + 3600);
  EXPECT_LE(std::stoll(*expires_at), after + 3600);
  EXPECT_EQ(row("oauth_access_token"), "at-1|" + *expires_at + "|Authorization|Bearer {token}|oauth");
  // The refresh token row has no expiry and no header fields, since it is never sent as a request
  // header to the server.
  EXPECT_EQ(row("oauth_refresh_token"), "rt-1|NULL|NULL|NULL|oauth");
  // Sealed at rest: the plaintext is not in the file's column.
  EXPECT_NE(testing::one(*db_, "SELECT credential_value FROM server_credentials WHERE credential_type = "
                               "'oauth_access_token'"),
            "at-1");

  // No refresh token: the earlier one stays; no lifetime: no expiry; the
  // token type the provider named does not change the header.
  ASSERT_TRUE(handler().store_tokens({"at-2", "mac", std::nullopt, std::nullopt, "x"}));
  EXPECT_EQ(row("oauth_access_token"), "at-2|NULL|Authorization|Bearer {token}|oauth");
  EXPECT_EQ(row("oauth_refresh_token"), "rt-1|NULL|NULL|NULL|oauth");
  ASSERT_TRUE(handler().store_tokens({"at-3", "Bearer", std::nullopt, "rt-3", std::nullopt}));
  // A refresh token that does come back replaces the stored one, so rt-1 is gone and not kept
  // beside rt-3.
  EXPECT_EQ(row("oauth_refresh_token"), "rt-3|NULL|NULL|NULL|oauth");
}

// --- refresh_token --------------------------------------------------------

TEST_F(OauthHandlerTest, RefreshWithBasicAuthenticationRotates) {
  // The blanks, '&' and ':' in the id and secret are there to exercise the encoding inside the
  // Basic header.
  auto cfg = config("s&c ret:1");
  cfg.client_id = "client 1";
  standin_.require_basic_on_refresh(std::pair<std::string, std::string>{"client 1", "s&c ret:1"});
  // Irregular blanks in the scope the provider returns must not make the refresh fail.
  standin_.set_issued_scope("  mcp:tools   mcp:read ");
  const auto lifetime = handler(cfg).refresh_token("rt-old");
  ASSERT_TRUE(lifetime) << lifetime.error().chain();
  // There are two levels here: the outer result says whether the refresh worked, and the inner
  // optional whether the provider gave a lifetime.
  EXPECT_EQ(*lifetime, std::optional<std::uint64_t>(3600));

  const auto sent = standin_.token_requests();
  ASSERT_EQ(sent.size(), 1u);
  // Neither client_id nor client_secret may appear in the form, since the Authorization header
  // already carries them.
  EXPECT_EQ(sent[0].form_keys(), (std::vector<std::string>{"grant_type", "refresh_token"}));
  EXPECT_EQ(sent[0].form().at("grant_type"), "refresh_token");
  EXPECT_EQ(sent[0].form().at("refresh_token"), "rt-old");
  // Id and secret are each form-encoded before they are joined with ':' and put through base64, as
  // OAuth 2.0 demands. So "s&c ret:1" becomes "s%26c+ret%3A1", and the colon inside the secret
  // cannot be taken for the separator.
  EXPECT_EQ(sent[0].header("Authorization").value_or(""),
            "Basic " + util::base64_encode(std::string("client+1:s%26c+ret%3A1")));
  EXPECT_EQ(sent[0].header("Accept").value_or(""), "application/json");
  // "access-1|" is nine characters; the expiry that follows depends on the clock and is left out
  // of the comparison.
  EXPECT_EQ(row("oauth_access_token").substr(0, 9), "access-1|");
  EXPECT_EQ(row("oauth_refresh_token"), "refresh-1|NULL|NULL|NULL|oauth");
}

TEST_F(OauthHandlerTest, RefreshOfAPublicClientKeepsTheSentTokenWhenNoneComesBack) {
  standin_.set_refresh_rotation(false);
  standin_.set_token_lifetime(std::nullopt);
  const auto lifetime = handler(config(std::nullopt)).refresh_token("rt-kept");
  ASSERT_TRUE(lifetime) << lifetime.error().chain();
  // Success with an unknown lifetime, which callers must keep apart from a failed refresh.
  EXPECT_EQ(*lifetime, std::nullopt);
  const auto sent = standin_.token_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].header("Authorization"));
  // A client without a secret has no Basic header, so it must identify itself with client_id in
  // the form.
  EXPECT_EQ(sent[0].form_keys(), (std::vector<std::string>{"grant_type", "refresh_token", "client_id"}));
  EXPECT_EQ(sent[0].form().at("client_id"), "client-1");
  EXPECT_EQ(row("oauth_access_token"), "access-1|NULL|Authorization|Bearer {token}|oauth");
  // No tokens were stored before this test's refresh, so the row proves that the handler writes
  // back the token it sent when the provider returns none. Losing it would end automatic renewal.
  EXPECT_EQ(row("oauth_refresh_token"), "rt-kept|NULL|NULL|NULL|oauth");
}

TEST_F(OauthHandlerTest, RefreshFailuresReadAsOneChainAndStoreNothing) {
  // Known rows are stored first, so that any write or deletion by a failed refresh becomes visible
  // at the end.
  ASSERT_TRUE(handler().store_tokens({"at-0", "Bearer", std::nullopt, "rt-0", std::nullopt}));
  struct Case {
    const char* name;
    Standin::Answer answer;
    std::string chain;
  };
  // An OAuth error object is rendered as code, description and link, each part only if present,
  // while other error answers keep the token endpoint's wording. The last case has status 200 but
  // no token, and must fail like the others.
  const std::vector<Case> cases = {
      {"rejection with all parts", Standin::oauth_error(400, "invalid_grant", "token expired", "https://e.test/why"),
       "Failed to refresh access token: provider rejected the refresh: invalid_grant: token expired (see "
       "https://e.test/why)"},
      {"bare rejection", Standin::oauth_error(401, "invalid_client"),
       "Failed to refresh access token: provider rejected the refresh: invalid_client"},
      {"500 text", Standin::text_answer(500, "down"),
       "Failed to refresh access token: Token endpoint returned error 500 Internal Server Error: down"},
      {"200 without token", Standin::json_answer(200, {{"token_type", "Bearer"}}),
       "Failed to refresh access token: Missing access_token in response (body of 23 bytes)"},
  };
  for (const auto& c : cases) {
    standin_.queue_token_answer(Grant::RefreshToken, c.answer);
    const auto got = handler().refresh_token("rt-0");
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().chain(), c.chain) << c.name;
  }
  // Checked once after all four failures: a single overwrite or deletion in any of them would
  // still show here.
  EXPECT_EQ(row("oauth_access_token"), "at-0|NULL|Authorization|Bearer {token}|oauth");
  EXPECT_EQ(row("oauth_refresh_token"), "rt-0|NULL|NULL|NULL|oauth");
}

TEST_F(OauthHandlerTest, SilentRefreshCostsOneLimit) {
  // The limits are shared by the whole process, so they are put back by a destructor, which also
  // runs when an ASSERT leaves the test early.
  struct Restore {
    RequestLimits saved = request_limits();
    ~Restore() { set_request_limits(saved); }
  } restore;
  // The discovery limit is far longer than the upper bound below, so a refresh that used the wrong
  // limit would be noticed.
  set_request_limits({.discovery = std::chrono::milliseconds(10'000), .token = std::chrono::milliseconds(400)});
  // A set answer applies to every refresh request, unlike a queued one, so a second attempt would
  // meet the same silence.
  standin_.set_token_answer(Grant::RefreshToken, Standin::silence());
  const auto started = std::chrono::steady_clock::now();
  const auto got = handler().refresh_token("rt-0");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().chain().starts_with("Failed to refresh access token: Failed to send token request: "))
      << got.error().chain();
  // The lower bound leaves 50 ms of slack for timers and shows that the call did wait for its
  // limit. The upper bound is generous for slow machines, so a quick retry is caught by the
  // request count and not by the time.
  EXPECT_GE(took, std::chrono::milliseconds(350));
  EXPECT_LT(took, std::chrono::milliseconds(3000));
  EXPECT_EQ(standin_.token_requests().size(), 1u);
}

TEST_F(OauthHandlerTest, RefreshRefusesBeforeSending) {
  auto cfg = config();
  cfg.token_endpoint = "http://auth.example.invalid/token";
  auto got = handler(cfg).refresh_token("rt-0");
  ASSERT_FALSE(got);
  // The refusal stands directly under the refresh message, without the "Failed to send token
  // request" level that exchange_code puts in between.
  EXPECT_EQ(got.error().chain(), "Failed to refresh access token: refusing to send OAuth credentials over plain "
                                 "http to http://auth.example.invalid/token");

  cfg = config();
  // The refresh posts only to the token endpoint, yet an unusable authorization endpoint still
  // stops it.
  cfg.authorization_endpoint = "nowhere";
  got = handler(cfg).refresh_token("rt-0");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().chain().starts_with("Failed to refresh access token: invalid URL nowhere"))
      << got.error().chain();
  EXPECT_TRUE(standin_.token_requests().empty());
}

TEST(OauthRefreshError, RendersEachPart) {
  // With no description, the link follows the code directly and no stray colon is left behind.
  EXPECT_EQ(refresh_error(TokenErrorResponse{"invalid_grant", std::nullopt, "https://u"}).chain(),
            "Failed to refresh access token: provider rejected the refresh: invalid_grant (see https://u)");
  // An added context is the outer layer, so "x" is printed before the message it wraps.
  EXPECT_EQ(refresh_error(Error("Failed to send token request").context("x")).chain(),
            "Failed to refresh access token: x: Failed to send token request");
}

// --- is_token_expired -----------------------------------------------------

TEST(OauthTokenExpiry, BoundaryAndOddTexts) {
  // Retried when the clock's second turns between reading it and asking.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // A token counts as expired when fewer than 300 seconds remain. With now at 1000, an expiry of
    // 1299 is expired and 1300 is not; a leading '+' does not change that.
    const std::int64_t now = now_secs();
    const bool at_299 = OAuthHandler::is_token_expired(std::to_string(now + 299));
    const bool at_300 = OAuthHandler::is_token_expired(std::to_string(now + 300));
    const bool plus_300 = OAuthHandler::is_token_expired("+" + std::to_string(now + 300));
    // If the second has turned, now + 300 may have been judged with only 299 seconds left, so this
    // round's answers are dropped and taken again.
    if (now_secs() != now) continue;
    EXPECT_TRUE(at_299);
    EXPECT_FALSE(at_300);
    EXPECT_FALSE(plus_300);
    break;
  }
  // The times in this table are far enough from the 300-second boundary that a turning second
  // cannot change a result.
  const std::int64_t now = now_secs();
  struct Case {
    std::optional<std::string> text;
    bool expired;
  };
  // Text that is not a plain number, even one with a blank around it or a minus sign, reads as not
  // expired, the same as no expiry. 18446744073709551615 is the largest unsigned 64-bit value and
  // must not wrap when the margin is applied; the next number no longer fits.
  const std::vector<Case> cases = {
      {std::nullopt, false},
      {"", false},
      {"0", true},
      {std::to_string(now - 10), true},
      {"+" + std::to_string(now + 3600), false},
      {"+", false},
      {"-", false},
      {"-5", false},
      {" " + std::to_string(now - 10), false},
      {std::to_string(now - 10) + " ", false},
      {"12a", false},
      {"18446744073709551615", false},
      {"18446744073709551616", false},
  };
  for (const auto& c : cases) EXPECT_EQ(OAuthHandler::is_token_expired(c.text), c.expired) << c.text.value_or("<none>");
}

// --- DEBUG ----------------------------------------------------------------

TEST_F(OauthHandlerTest, DebugOutputHoldsNoSecret) {
  // Overrides the state set in SetUp; it must come before the calls whose output is captured.
  env_.set("DEBUG", "1");
  ::testing::internal::CaptureStderr();
  const auto request = handler().authorization_url(kRedirect);
  ASSERT_TRUE(request);
  OAuthRequest open;
  open.url = request->url;
  (void)oauth_request(open);
  const std::string code = standin_.last_code();
  (void)handler().exchange_code(code, request->code_verifier, kRedirect);
  standin_.queue_token_answer(Grant::RefreshToken, Standin::text_answer(200, R"({"access_token":"leaky-at")"));
  const auto failed = handler().refresh_token("refresh-1");
  (void)handler().refresh_token("refresh-1");
  const std::string out = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed);
  // Proves that debug output was really produced; without this line the search for secrets would
  // also pass on an empty capture.
  EXPECT_NE(out.find("🔄 Making token request to: " + standin_.token_endpoint()), std::string::npos) << out;
  for (const std::string& secret : {request->code_verifier, code, std::string("s3cret-value"), std::string("access-1"),
                                    std::string("refresh-1"), std::string("access-2"), std::string("refresh-2"),
                                    std::string("leaky-at")}) {
    EXPECT_EQ(out.find(secret), std::string::npos) << secret << " in:\n" << out;
  }
  // The error text may end up in logs or in the database, so it is held to the same rule as the
  // debug output.
  EXPECT_EQ(failed.error().chain().find("leaky-at"), std::string::npos);
}

}  // namespace
}  // namespace orv::oauth_handler
