// OAuth discovery against a stand-in server on loopback that serves the
// documents of each case and records every request it gets, and against the
// MCP SDK's OAuth example server with its demo authorization server.
#include "mcp_client/resource_metadata.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "net/curl_easy.h"
#include "process/spawn.h"
#include "support/free_port.h"
#include "support/sdk_oauth_example.h"
#include "support/scoped_env.h"

namespace orv::mcp_client {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Serves fixed answers by path (GET only); any other path is a 404. Records
// the path and the credential-bearing headers of every request.
class DocServer {
 public:
  struct Seen {
    std::string path;
    std::string authorization;
    std::string cookie;
  };
  struct Doc {
    int status = 200;
    std::string body;
    std::string location;
  };

  DocServer() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      seen_.push_back({req.path, req.get_header_value("Authorization"), req.get_header_value("Cookie")});
      const auto it = docs_.find(req.path);
      if (it == docs_.end()) {
        res.status = 404;
        return;
      }
      res.status = it->second.status;
      if (!it->second.location.empty()) res.set_header("Location", it->second.location);
      res.set_content(it->second.body, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~DocServer() {
    server_.stop();
    thread_.join();
  }

  void serve(const std::string& path, std::string body, int status = 200, std::string location = "") {
    std::lock_guard lock(mu_);
    docs_[path] = Doc{status, std::move(body), std::move(location)};
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  Strings paths() {
    Strings out;
    for (const Seen& s : seen()) out.push_back(s.path);
    return out;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, Doc> docs_;
  std::vector<Seen> seen_;
};

// Authorization-server metadata of `issuer`, endpoints under `base`.
std::string as_metadata(const std::string& issuer, const std::string& base) {
  return R"({"issuer":")" + issuer + R"(","authorization_endpoint":")" + base + R"(/authorize","token_endpoint":")" +
         base + R"(/token","response_types_supported":["code"],"grant_types_supported":["authorization_code",7]})";
}

std::string prm(const std::string& resource, const std::string& servers, const std::string& extra = "") {
  return R"({"resource":")" + resource + R"(","authorization_servers":)" + servers + extra + "}";
}

std::string challenge(const std::string& prm_url) {
  return R"(Bearer error="invalid_token", resource_metadata=")" + prm_url + "\"";
}

TEST(ReadPrm, MembersAndFailures) {
  auto both = read_prm(R"({"resource":"r","authorization_servers":[],"scopes_supported":["a"],"other":1})");
  ASSERT_TRUE(both) << both.error().message();
  EXPECT_EQ(*both, (ProtectedResourceMetadata{"r", {}, Strings{"a"}}));
  auto named = read_prm(R"({"resource_server":"r","authorization_servers":["https://id.test"]})");
  ASSERT_TRUE(named) << named.error().message();
  EXPECT_EQ(named->resource_server, "r");
  EXPECT_EQ(named->authorization_servers, (std::vector<records::AuthorizationServerRef>{{"https://id.test", {}}}));
  EXPECT_FALSE(named->scopes_supported);

  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"authorization_servers":[]})", "missing field `resource_server`"},
      {R"({"resource":"r","resource_server":"r","authorization_servers":[]})", "duplicate field `resource_server`"},
      {R"({"resource":"r","resource":"s","authorization_servers":[]})", "duplicate field `resource` at line 1 column 26"},
      {R"({"resource":"r"})", "missing field `authorization_servers` at line 1 column 16"},
      {R"({"resource":"r","authorization_servers":[{"issuer":"i","authorization_endpoint":"a"}]})",
       "missing field `token_endpoint` at line 1 column 84"},
      {R"(["r",[]])", "invalid type: sequence, expected struct ProtectedResourceMetadata at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto r = read_prm(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.error) << c.text;
  }
}

TEST(FetchPrm, StatusBodyAndRedirect) {
  DocServer s;
  s.serve("/ok", prm("r", "[]"));
  s.serve("/bad", R"({"resource":"r"})");
  s.serve("/gone", "", 410);
  s.serve("/moved", prm("r", "[]"), 302, s.origin() + "/ok");
  EXPECT_TRUE(fetch_prm(s.origin() + "/ok"));
  struct Case {
    std::string path, error;
  } cases[] = {
      {"/missing", "Failed to fetch PRM document: HTTP 404 Not Found"},
      {"/gone", "Failed to fetch PRM document: HTTP 410 Gone"},
      // A redirect is an answer of its own, never followed.
      {"/moved", "Failed to fetch PRM document: HTTP 302 Found"},
      {"/bad", "missing field `authorization_servers` at line 1 column 16"},
  };
  for (const auto& c : cases) {
    auto r = fetch_prm(s.origin() + c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message(), c.error);
  }
  EXPECT_EQ(s.paths(), (Strings{"/ok", "/missing", "/gone", "/moved", "/bad"}));
}

TEST(DiscoverOAuth, IssuerNamedByTheChallengesMetadata) {
  DocServer s;
  const std::string base = s.origin() + "/mcp";
  const std::string issuer = s.origin() + "/tenant";
  s.serve("/meta", prm(base + "/", R"([")" + issuer + R"(", "https://second.invalid"])", R"(,"scopes_supported":["mcp:tools"])"));
  s.serve("/.well-known/oauth-authorization-server/tenant", as_metadata(issuer, s.origin()));
  auto info = discover_oauth(base, challenge(s.origin() + "/meta"));
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->authorization_endpoint, s.origin() + "/authorize");
  EXPECT_EQ(info->token_endpoint, s.origin() + "/token");
  EXPECT_EQ(info->issuer, issuer);
  // The resource's scopes win; the rest of the issuer's document is kept.
  EXPECT_EQ(info->scopes_supported, Strings{"mcp:tools"});
  EXPECT_EQ(info->grant_types_supported, Strings{"authorization_code"});
  // No well-known document of the server itself is asked for.
  EXPECT_EQ(s.paths(), (Strings{"/meta", "/.well-known/oauth-authorization-server/tenant"}));
}

TEST(DiscoverOAuth, InlineServerMetadataAndTheOriginsWellKnownPath) {
  DocServer s;
  const std::string base = s.origin() + "/api/mcp/";
  s.serve("/.well-known/oauth-protected-resource/api/mcp",
          prm(base, R"([{"issuer":"https://id.test","authorization_endpoint":"https://id.test/a","token_endpoint":"https://id.test/t"}])"));
  // Without a resource_metadata parameter, and without any header.
  for (const std::optional<std::string>& header : {std::optional<std::string>("Bearer realm=\"x\""),
                                                  std::optional<std::string>()}) {
    auto info = discover_oauth(base, header);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(*info, (OAuthDiscoveryInfo{"https://id.test/a", "https://id.test/t", "https://id.test", std::nullopt,
                                         std::nullopt, std::nullopt}));
  }
  EXPECT_EQ(s.paths(), (Strings(2, "/.well-known/oauth-protected-resource/api/mcp")));
}

TEST(DiscoverOAuth, MetadataOfAnotherResourceIsPassedOver) {
  DocServer s;
  const std::string base = s.origin() + "/mcp";
  const std::string elsewhere = s.origin() + "/elsewhere";
  s.serve("/meta", prm("https://other.example/mcp", R"([")" + elsewhere + R"("])"));
  s.serve("/.well-known/oauth-authorization-server/elsewhere", as_metadata(elsewhere, "https://steered.example"));
  auto info = discover_oauth(base, challenge(s.origin() + "/meta"));
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_FALSE(info->authorization_endpoint);
  EXPECT_FALSE(info->token_endpoint);
  EXPECT_EQ(s.paths(), (Strings{"/meta", "/.well-known/oauth-authorization-server", "/.well-known/openid-configuration",
                                "/mcp/auth/info"}));
}

TEST(DiscoverOAuth, IssuerDocumentsMustNameTheIssuer) {
  DocServer s;
  const std::string base = s.origin() + "/mcp";
  const std::string issuer = s.origin() + "/realms/a";
  s.serve("/meta", prm(base, R"([")" + issuer + R"("])"));
  // The RFC 8414 names first, then the name after the issuer's path.
  s.serve("/.well-known/oauth-authorization-server/realms/a", as_metadata(s.origin() + "/realms/b", "https://b.example"));
  s.serve("/.well-known/openid-configuration/realms/a", "not json");
  s.serve("/realms/a/.well-known/openid-configuration", as_metadata(issuer + "/", "https://a.example"));
  auto info = discover_oauth(base, challenge(s.origin() + "/meta"));
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->authorization_endpoint, "https://a.example/authorize");
  EXPECT_EQ(s.paths().size(), 4u);
}

TEST(DiscoverOAuth, FallsBackWhenTheMetadataDoesNotHelp) {
  struct Case {
    std::string name;
    std::string prm_body;
    int prm_status;
  } cases[] = {
      {"no servers", prm("BASE", "[]"), 200},
      {"unreadable", prm("BASE", "[5]"), 200},
      {"not found", "", 404},
      {"issuer without metadata", prm("BASE", R"(["ORIGIN/none"])"), 200},
  };
  for (const auto& c : cases) {
    DocServer s;
    const std::string base = s.origin() + "/mcp";
    std::string body = c.prm_body;
    if (auto at = body.find("BASE"); at != std::string::npos) body.replace(at, 4, base);
    if (auto at = body.find("ORIGIN"); at != std::string::npos) body.replace(at, 6, s.origin());
    s.serve("/meta", body, c.prm_status);
    s.serve("/.well-known/openid-configuration",
            R"({"authorizationEndpoint":"https://o/a","tokenEndpoint":"https://o/t","scopes_supported":["x",1]})");
    auto info = discover_oauth(base, challenge(s.origin() + "/meta"));
    ASSERT_TRUE(info) << c.name << ": " << info.error().message();
    EXPECT_EQ(*info, (OAuthDiscoveryInfo{"https://o/a", "https://o/t", std::nullopt, Strings{"x"}, std::nullopt,
                                         std::nullopt}))
        << c.name;
  }
}

TEST(DiscoverOAuth, StandardRouteKeepsThePortAndTheLastJsonAnswer) {
  DocServer s;
  const std::string base = s.origin() + "/v1/mcp//";
  // A snake-case member of the wrong type hides its camel-case twin.
  s.serve("/.well-known/oauth-authorization-server",
          R"({"authorization_endpoint":5,"authorizationEndpoint":"https://o/a","token_endpoint":"https://o/t"})");
  s.serve("/.well-known/openid-configuration", "<html>");
  s.serve("/v1/mcp/auth/info", R"({"token_endpoint":"https://o/t2","issuer":"https://o"})");
  auto info = discover_oauth(base, std::nullopt);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(*info, (OAuthDiscoveryInfo{std::nullopt, "https://o/t2", "https://o", std::nullopt, std::nullopt,
                                       std::nullopt}));
  EXPECT_EQ(s.paths(), (Strings{"/.well-known/oauth-protected-resource/v1/mcp", "/.well-known/oauth-authorization-server",
                                "/.well-known/openid-configuration", "/v1/mcp/auth/info"}));
}

TEST(DiscoverOAuth, RealmOfABearerChallenge) {
  DocServer s;
  const std::string base = s.origin() + "/mcp";
  struct Case {
    std::optional<std::string> header;
    std::optional<std::string> issuer;
  } cases[] = {
      {R"(Bearer realm="my-oauth")", "my-oauth"},
      {R"(bearer REALM="x", realm="AUTHority auth")", "AUTHority auth"},
      {R"(Bearer realm="example")", std::nullopt},
      {R"(Basic realm="oauth")", std::nullopt},
      {R"(Bearer realm="oauth)", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto info = discover_oauth(base, c.header);
    ASSERT_TRUE(info) << c.header.value_or("-");
    EXPECT_EQ(*info, (OAuthDiscoveryInfo{std::nullopt, std::nullopt, c.issuer, std::nullopt, std::nullopt,
                                         std::nullopt}))
        << c.header.value_or("-");
  }
}

TEST(DiscoverOAuth, SendsNoCredentialsAndFollowsNoRedirect) {
  DocServer s;
  s.serve("/.well-known/oauth-protected-resource/mcp", "", 307, s.origin() + "/meta");
  s.serve("/meta", prm("x", "[]"));
  s.serve("/.well-known/oauth-authorization-server", "", 302, s.origin() + "/good");
  s.serve("/good", as_metadata("x", "https://o"));
  testing::EnvGuard env;
  env.set("HTTP_PROXY", "http://127.0.0.1:9");
  env.set("http_proxy", "http://127.0.0.1:9");
  const std::string with_user = "http://person:secret@127.0.0.1:" + s.origin().substr(s.origin().rfind(':') + 1) + "/mcp";
  auto info = discover_oauth(with_user, std::nullopt);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_FALSE(info->authorization_endpoint);
  const auto seen = s.seen();
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& request : seen) {
    EXPECT_EQ(request.authorization, "") << request.path;
    EXPECT_EQ(request.cookie, "") << request.path;
    EXPECT_NE(request.path, "/meta");
    EXPECT_NE(request.path, "/good");
  }
}

TEST(DiscoverOAuth, BaseUrlThatIsNoUrl) {
  auto info = discover_oauth("not a url", R"(Bearer realm="oauth")");
  ASSERT_FALSE(info);
  EXPECT_FALSE(info.error().message().empty());
}

TEST(DiscoverOAuth, DiagnosticsOnlyUnderDebug) {
  DocServer s;
  const std::string base = s.origin() + "/mcp";
  s.serve("/meta", prm(base, "[]"));
  testing::EnvGuard env;
  env.set("DEBUG", nullptr);
  ::testing::internal::CaptureStderr();
  (void)discover_oauth(base, challenge(s.origin() + "/meta"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  env.set("DEBUG", "1");
  ::testing::internal::CaptureStderr();
  (void)discover_oauth(base, challenge(s.origin() + "/nothing"));
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(lines.find("🔍 [OAuth Discovery] Starting for base URL: " + base + "\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("✅ [OAuth Discovery] Found PRM URL: " + s.origin() + "/nothing\n"), std::string::npos);
  EXPECT_NE(lines.find("⚠️  [OAuth Discovery] PRM fetch failed: Failed to fetch PRM document: HTTP 404 Not Found, "
                       "falling back to standard discovery\n"),
            std::string::npos);
  EXPECT_NE(lines.find("❌ [OAuth Discovery] Endpoint " + s.origin() + "/mcp/auth/info not available\n"),
            std::string::npos);
}

TEST(DiscoveryUrls, IssuerMetadataAndProtectedResource) {
  EXPECT_EQ(issuer_metadata_urls("http://localhost:3001/"),
            (Strings{"http://localhost:3001/.well-known/oauth-authorization-server",
                     "http://localhost:3001/.well-known/openid-configuration"}));
  EXPECT_EQ(issuer_metadata_urls("https://id.test/realms/a/"),
            (Strings{"https://id.test/.well-known/oauth-authorization-server/realms/a",
                     "https://id.test/.well-known/openid-configuration/realms/a",
                     "https://id.test/realms/a/.well-known/openid-configuration"}));
  EXPECT_EQ(issuer_metadata_urls("no url"), Strings{});
  EXPECT_EQ(protected_resource_url("https://mcp.example.com:8443/api/"),
            "https://mcp.example.com:8443/.well-known/oauth-protected-resource/api");
  EXPECT_EQ(protected_resource_url("http://localhost:3000"), "http://localhost:3000/.well-known/oauth-protected-resource");
  EXPECT_FALSE(protected_resource_url("no url"));
}

TEST(ServerHostKey, Cases) {
  struct Case {
    std::string url;
    std::optional<std::string> key;
  } cases[] = {
      {"http://localhost:3000/mcp", "localhost"},
      {"https://mcp.example.com/x", "example.com"},
      {"https://mcp.mcp.example.com", "mcp.example.com"},
      {"https://example.mcp.com", "example.mcp.com"},
      {"http://[::1]:8080/", "[::1]"},
  };
  for (const auto& c : cases) {
    auto key = server_host_key(c.url);
    ASSERT_TRUE(key) << c.url << ": " << key.error().message();
    EXPECT_EQ(*key, c.key) << c.url;
    EXPECT_EQ(extract_domain(c.url).value_or(""), c.key);
  }
  EXPECT_FALSE(server_host_key("not a url"));
  auto no_host = server_host_key("file:///tmp/x");
  ASSERT_FALSE(no_host);
  EXPECT_EQ(no_host.error().message(), "No host in URL");
}


TEST(DiscoverOAuth, SdkOAuthExampleThroughItsIssuer) {
  testing::SdkOAuthExample example;
  ASSERT_TRUE(example.running());
  httplib::Client mcp("127.0.0.1", example.mcp_port());
  auto answer = mcp.Post("/mcp", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "application/json");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 401);
  const std::string header = answer->get_header_value("WWW-Authenticate");
  ASSERT_NE(header.find("resource_metadata="), std::string::npos) << header;

  auto info = discover_oauth(example.url(), header);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->authorization_endpoint, example.auth_origin() + "/authorize");
  EXPECT_EQ(info->token_endpoint, example.auth_origin() + "/token");
  EXPECT_EQ(info->issuer, example.auth_origin() + "/");
  EXPECT_EQ(info->scopes_supported, Strings{"mcp:tools"});
}

}  // namespace
}  // namespace orv::mcp_client
