// Discovery against servers on loopback: an MCP stand-in that answers the
// probes as each case needs, and the OAuth provider stand-in serving the
// protected-resource and authorization-server documents, both recording
// every request. The candidate order is checked as a table.
#include "oauth_bridge/discovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "oauth_handler/request.h"
#include "support/mcp_http_standin.h"
#include "support/oauth_provider_standin.h"

namespace orv::oauth_bridge {
namespace {

using Strings = std::vector<std::string>;
using testing::McpHttpStandin;
using testing::OAuthProviderStandin;
using testing::StandinRequest;

constexpr const char* kWellKnown = "/.well-known/oauth-authorization-server";

TEST(DiscoveryCandidates, OrderForEachKindOfIssuer) {
  struct Case {
    const char* what;
    Strings issuers;
    std::string origin;
    Strings expected;
  };
  const Case cases[] = {
      {"issuer without a path, then the server's origin",
       {"https://auth.example.com"},
       "https://mcp.example.com",
       {"https://auth.example.com/.well-known/oauth-authorization-server",
        "https://mcp.example.com/.well-known/oauth-authorization-server"}},
      {"trailing slashes dropped, each URL once",
       {"https://auth.example.com//"},
       "https://auth.example.com",
       {"https://auth.example.com/.well-known/oauth-authorization-server"}},
      {"issuer with a path: RFC 8414 form, appended form, its origin",
       {"https://login.example.com/tenant/v2/"},
       "https://mcp.example.com",
       {"https://login.example.com/.well-known/oauth-authorization-server/tenant/v2",
        "https://login.example.com/tenant/v2/.well-known/oauth-authorization-server",
        "https://login.example.com/.well-known/oauth-authorization-server",
        "https://mcp.example.com/.well-known/oauth-authorization-server"}},
      {"ports kept",
       {"http://127.0.0.1:8080/t"},
       "http://127.0.0.1:9090",
       {"http://127.0.0.1:8080/.well-known/oauth-authorization-server/t",
        "http://127.0.0.1:8080/t/.well-known/oauth-authorization-server",
        "http://127.0.0.1:8080/.well-known/oauth-authorization-server",
        "http://127.0.0.1:9090/.well-known/oauth-authorization-server"}},
      {"two issuers in order of discovery",
       {"https://a.example.com", "https://b.example.com/x"},
       "https://a.example.com",
       {"https://a.example.com/.well-known/oauth-authorization-server",
        "https://b.example.com/.well-known/oauth-authorization-server/x",
        "https://b.example.com/x/.well-known/oauth-authorization-server",
        "https://b.example.com/.well-known/oauth-authorization-server"}},
      {"an issuer that is no URL is only appended to",
       {"not a url"},
       "https://mcp.example.com",
       {"not a url/.well-known/oauth-authorization-server",
        "https://mcp.example.com/.well-known/oauth-authorization-server"}},
  };
  for (const Case& c : cases) EXPECT_EQ(metadata_candidates(c.issuers, c.origin), c.expected) << c.what;
}

// The MCP stand-in's answer: 401 with `challenge` (none when empty).
McpHttpStandin::Answer unauthorized(std::string challenge) {
  return [challenge](const StandinRequest&, httplib::Response& res) {
    res.status = 401;
    if (!challenge.empty()) res.set_header("WWW-Authenticate", challenge);
  };
}
McpHttpStandin::Answer refused() {
  return [](const StandinRequest&, httplib::Response& res) { res.status = 405; };
}

OAuthProviderStandin::Answer document(const nlohmann::json& doc) { return OAuthProviderStandin::json_answer(200, doc); }

std::string challenge_for(const std::string& prm_url) {
  return "Bearer realm=\"mcp\", resource_metadata=\"" + prm_url + "\"";
}

Strings paths(const std::vector<testing::OAuthStandinRequest>& requests) {
  Strings out;
  for (const auto& r : requests) out.push_back(r.method + " " + r.path);
  return out;
}

class Discovery : public ::testing::Test {
 protected:
  OAuthProviderStandin provider_;
};

TEST_F(Discovery, ChallengeLeadsToResourceMetadataAndIssuerMetadata) {
  McpHttpStandin mcp(unauthorized(""), unauthorized(challenge_for(provider_.base() + "/prm")));
  provider_.serve("/prm", document({{"resource", mcp.url()},
                                    {"authorization_servers", {provider_.issuer() + "/"}},
                                    {"scopes_supported", {"mcp:tools", "read"}}}));

  auto found = discover_endpoints(mcp.url());
  ASSERT_TRUE(found) << found.error().chain();
  // A text entry is an issuer whose own metadata gives the endpoints.
  EXPECT_EQ(*found, (DiscoveredEndpoints{provider_.authorization_endpoint(), provider_.token_endpoint(),
                                         provider_.registration_endpoint(), Strings{"mcp:tools", "read"}}));
  // The GET's challenge was enough: no POST probe.
  ASSERT_EQ(mcp.seen().size(), 1u);
  EXPECT_EQ(mcp.seen()[0].http_method, "GET");
  EXPECT_EQ(paths(provider_.requests()), (Strings{"GET /prm", std::string("GET ") + kWellKnown}));
}

TEST_F(Discovery, PostProbeWhenTheGetHasNoUsableChallenge) {
  // A header with a byte outside visible ASCII is passed over, as is none.
  McpHttpStandin mcp(unauthorized(challenge_for(provider_.base() + "/prm")),
                     unauthorized("Bearer realm=\"caf\xc3\xa9\""));
  provider_.serve("/prm", document({{"resource_server", mcp.url() + "/"}, {"authorization_servers", {provider_.issuer()}}}));
  provider_.set_scopes_supported({"files:read"});

  auto found = discover_endpoints(mcp.url());
  ASSERT_TRUE(found) << found.error().chain();
  // The metadata's own scopes win over the resource document's (none here).
  EXPECT_EQ(found->scopes, (Strings{"files:read"}));
  const auto seen = mcp.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].http_method, "GET");
  EXPECT_EQ(seen[1].http_method, "POST");
  EXPECT_EQ(seen[1].body, nlohmann::json::object());
  const auto type = seen[1].headers.find("Content-Type");
  ASSERT_NE(type, seen[1].headers.end());
  EXPECT_EQ(type->second, "application/json");
}

TEST_F(Discovery, InlineEntryWithRegistrationEndsWithoutMetadataRequests) {
  McpHttpStandin mcp(refused(), unauthorized(challenge_for(provider_.base() + "/prm")));
  provider_.serve("/prm", document({{"resource", mcp.url()},
                                    {"authorization_servers",
                                     {{{"issuer", "https://auth.example.com"},
                                       {"authorization_endpoint", "https://auth.example.com/consent"},
                                       {"token_endpoint", "https://auth.example.com/tokens"},
                                       {"registration_endpoint", "https://auth.example.com/clients"}}}},
                                    {"scopes_supported", {"a"}}}));

  auto found = discover_endpoints(mcp.url());
  ASSERT_TRUE(found) << found.error().chain();
  EXPECT_EQ(*found, (DiscoveredEndpoints{"https://auth.example.com/consent", "https://auth.example.com/tokens",
                                         "https://auth.example.com/clients", Strings{"a"}}));
  EXPECT_EQ(paths(provider_.requests()), (Strings{"GET /prm"}));
}

TEST(DiscoveryPathIssuer, Rfc8414FormFirstThenTheAppendedForm) {
  for (const bool path_form : {true, false}) {
    OAuthProviderStandin provider("/tenant");
    provider.serve_metadata_forms(path_form, !path_form);
    McpHttpStandin mcp(refused(), unauthorized(challenge_for(provider.base() + "/prm")));
    provider.serve("/prm", document({{"resource", mcp.url()}, {"authorization_servers", {provider.issuer() + "/"}}}));

    auto found = discover_endpoints(mcp.url());
    ASSERT_TRUE(found) << found.error().chain();
    EXPECT_EQ(found->authorization_endpoint, provider.base() + "/tenant/authorize");
    Strings expected = {"GET /prm", std::string("GET ") + kWellKnown + "/tenant"};
    if (!path_form) expected.push_back(std::string("GET /tenant") + kWellKnown);
    EXPECT_EQ(paths(provider.requests()), expected) << (path_form ? "path form" : "appended form");
  }
}

TEST_F(Discovery, WellKnownDocumentsOnTheServersOwnPort) {
  // The provider stand-in plays the MCP server too: no challenge, so the
  // well-known resource documents of its origin (port kept) are read.
  const std::string server_url = provider_.base() + "/mcp";
  provider_.serve("/mcp", OAuthProviderStandin::text_answer(401, ""));
  provider_.serve("/.well-known/oauth-protected-resource",
                  document({{"resource", "https://elsewhere.example.com/"}, {"authorization_servers", {"https://elsewhere.example.com"}}}));
  provider_.serve("/.well-known/oauth-protected-resource/mcp",
                  document({{"resource", server_url}, {"authorization_servers", {provider_.issuer()}}, {"scopes_supported", {"s"}}}));

  auto found = discover_endpoints(server_url);
  ASSERT_TRUE(found) << found.error().chain();
  EXPECT_EQ(found->token_endpoint, provider_.token_endpoint());
  EXPECT_EQ(found->scopes, (Strings{"s"}));
  EXPECT_EQ(paths(provider_.requests()),
            (Strings{"GET /mcp", "POST /mcp", "GET /.well-known/oauth-protected-resource",
                     "GET /.well-known/oauth-protected-resource/mcp", std::string("GET ") + kWellKnown}));
}

TEST_F(Discovery, MetadataWithoutTokenEndpointIsSkipped) {
  OAuthProviderStandin other;
  other.set_metadata({{"issuer", other.issuer()}, {"authorization_endpoint", other.authorization_endpoint()}});
  const std::string server_url = provider_.base() + "/mcp";
  provider_.serve("/mcp", OAuthProviderStandin::Answer{.status = 401, .headers = {{"WWW-Authenticate", challenge_for(provider_.base() + "/prm")}}});
  provider_.serve("/prm", document({{"resource", server_url}, {"authorization_servers", {other.issuer()}}}));

  auto found = discover_endpoints(server_url);
  ASSERT_TRUE(found) << found.error().chain();
  // The last candidate, the server's origin, has both endpoints.
  EXPECT_EQ(found->authorization_endpoint, provider_.authorization_endpoint());
  EXPECT_EQ(paths(other.requests()), (Strings{std::string("GET ") + kWellKnown}));
}

TEST_F(Discovery, ResourceMetadataAboutAnotherServerIsIgnored) {
  OAuthProviderStandin named;
  McpHttpStandin mcp(refused(), unauthorized(challenge_for(provider_.base() + "/prm")));
  provider_.serve("/prm", document({{"resource", "https://elsewhere.example.com/mcp"}, {"authorization_servers", {named.issuer()}}}));

  auto found = discover_endpoints(mcp.url());
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(), "No OAuth metadata found for " + mcp.url() +
                                         ". Server may not support spec-compliant OAuth discovery.");
  EXPECT_TRUE(named.requests().empty());
}

TEST_F(Discovery, ProbesThatNeverAnswerEndAtTheLimit) {
  const oauth_handler::RequestLimits saved = oauth_handler::request_limits();
  oauth_handler::set_request_limits({.discovery = std::chrono::milliseconds(300), .token = saved.token});
  provider_.serve("/mcp", OAuthProviderStandin::silence());
  const auto started = std::chrono::steady_clock::now();
  auto found = discover_endpoints(provider_.base() + "/mcp");
  const auto took = std::chrono::steady_clock::now() - started;
  oauth_handler::set_request_limits(saved);
  ASSERT_TRUE(found) << found.error().chain();
  EXPECT_EQ(found->token_endpoint, provider_.token_endpoint());
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(DiscoveryFailures, NoUrlAndNoCredentialsSent) {
  auto bad = discover_endpoints("not a url");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("not a url"), std::string::npos) << bad.error().message();

  // The user and password of the server URL never leave with a request.
  OAuthProviderStandin provider;
  provider.serve("/mcp", OAuthProviderStandin::text_answer(401, ""));
  auto found = discover_endpoints("http://alice:s3cret@127.0.0.1:" + std::to_string(provider.port()) + "/mcp");
  ASSERT_TRUE(found) << found.error().chain();
  ASSERT_FALSE(provider.requests().empty());
  for (const auto& r : provider.requests()) EXPECT_FALSE(r.header("Authorization")) << r.path;
}

}  // namespace
}  // namespace orv::oauth_bridge
