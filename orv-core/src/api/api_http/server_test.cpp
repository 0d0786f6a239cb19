// The order of checks of each request (origin, host, preflight, route,
// token, method, body limit, handler), the two public routes, and the
// port setting.
#include "api_http/server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "openapi/openapi.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::api_http {
namespace {

const std::string kToken = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";
constexpr std::uint16_t kPort = 8766;
const std::string kConsole = "http://localhost:8765";

ApiResponse echo(const ApiState&, const ApiRequest& request) {
  nlohmann::json params = nlohmann::json::object();
  for (const auto& [k, v] : request.params) params[k] = v;
  return ok_answer({{"params", params}, {"query", request.query}, {"method", request.http->method}});
}
ApiResponse boom(const ApiState&, const ApiRequest&) { throw std::runtime_error("kaboom"); }

const Route kTable[] = {
    {"GET", "/api/echo/:id", &echo},
    {"POST", "/api/echo/:id", &echo},
    {"GET", "/api/boom", &boom},
    {"GET", "/open", &echo, false},
};

std::string header_of(const net::Response& response, const std::string& name) {
  auto it = response.headers.find(name);
  return it == response.headers.end() ? std::string("(absent)") : it->second;
}

struct Sent {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers{};
  bool over_limit = false;
};

class ApiPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("WEB_PORT", nullptr);
    env_.set("ORV_API_ALLOWED_ORIGINS", nullptr);
    ApiState state;
    state.console_token = kToken;
    state.root = dir_.path();
    state.port = kPort;
    test_api_.emplace(state, auth::origin_policy(dir_.path(), kPort), Router(kTable));
    real_api_.emplace(state, auth::origin_policy(dir_.path(), kPort), routes::router());
  }

  static net::Response send(const Api& api, const Sent& sent, bool host = true) {
    net::Request request;
    request.method = sent.method;
    request.target = sent.target;
    request.path = net::decode_path(sent.target.substr(0, sent.target.find('?')));
    if (host) request.headers.emplace("Host", "127.0.0.1:8766");
    for (const auto& [name, value] : sent.headers) request.headers.emplace(name, value);
    net::Response response;
    api.answer(request, sent.over_limit, response);
    return response;
  }
  net::Response send(const Sent& sent) { return send(*test_api_, sent); }

  testing::TempDir dir_;
  testing::EnvGuard env_;
  std::optional<Api> test_api_;
  std::optional<Api> real_api_;
};

struct Expect {
  int status;
  std::optional<std::string> body = std::nullopt;
  std::vector<std::pair<std::string, std::string>> headers = {};
  std::vector<std::string> absent = {};
};

TEST_F(ApiPipelineTest, ChecksInOrder) {
  const std::pair<std::string, std::string> token{"Authorization", "Bearer " + kToken};
  const std::pair<std::string, std::string> console{"Origin", kConsole};
  const std::pair<std::string, std::string> evil{"Origin", "http://evil.example"};
  const std::string k401 = R"({"error":"unauthorized","ok":false})";
  const std::string kOrigin403 = R"({"error":"origin not allowed","ok":false})";
  const std::string kHost403 = R"({"error":"host not allowed","ok":false})";
  const std::vector<std::pair<Sent, Expect>> cases = {
      {{"GET", "/api/echo/1"}, {401, k401, {{"Content-Type", "application/json"}}, {"WWW-Authenticate"}}},
      {{"GET", "/api/echo/a%20b?x=1&y=2", {token}},
       {200, R"({"method":"GET","ok":true,"params":{"id":"a b"},"query":"x=1&y=2"})"}},
      {{"HEAD", "/api/echo/1", {token}}, {200}},
      {{"GET", "/open"}, {200}},
      // Unknown paths never reach the token check.
      {{"GET", "/nope"}, {404, "", {}, {"Content-Type"}}},
      {{"GET", "/api/nope", {token}}, {404, ""}},
      {{"GET", "/api/echo/1/", {token}}, {404, ""}},
      // A wrong method is answered after the token check.
      {{"PUT", "/api/echo/1"}, {401, k401}},
      {{"PUT", "/api/echo/1", {token}}, {405, "", {{"Allow", "GET,HEAD,POST"}}, {"Content-Type"}}},
      {{"OPTIONS", "/api/echo/1", {token}}, {405, "", {{"Allow", "GET,HEAD,POST"}}}},
      {{"OPTIONS", "/api/echo/1"}, {401, k401}},
      {{"OPTIONS", "/nope"}, {404, ""}},
      {{"POST", "/open"}, {405, "", {{"Allow", "GET,HEAD"}}}},
      // The body limit is told after the token check, as text.
      {{"POST", "/api/echo/1", {token}, true},
       {413, "Failed to buffer the request body: length limit exceeded", {{"Content-Type", "text/plain; charset=utf-8"}}}},
      {{"POST", "/api/echo/1", {}, true}, {401, k401}},
      {{"GET", "/api/boom", {token}}, {500, R"({"error":"kaboom","ok":false})"}},
      // Origins: refused before anything else, the console's answered with
      // its own origin.
      {{"GET", "/api/echo/1", {token, evil}}, {403, kOrigin403, {}, {"Access-Control-Allow-Origin"}}},
      {{"GET", "/nope", {evil}}, {403, kOrigin403}},
      {{"OPTIONS", "/api/echo/1", {evil}}, {403, kOrigin403, {}, {"Access-Control-Allow-Methods"}}},
      {{"GET", "/api/echo/1", {token, console}},
       {200, std::nullopt, {{"Access-Control-Allow-Origin", kConsole}, {"Vary", "Origin"}}}},
      {{"GET", "/api/echo/1", {console}}, {401, k401, {{"Access-Control-Allow-Origin", kConsole}, {"Vary", "Origin"}}}},
      {{"GET", "/nope", {console}}, {404, "", {{"Access-Control-Allow-Origin", kConsole}}}},
      {{"OPTIONS", "/api/echo/1", {console, {"Access-Control-Request-Method", "POST"}}},
       {200,
        "",
        {{"Access-Control-Allow-Origin", kConsole},
         {"Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE"},
         {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
         {"Vary", "Origin"}},
        {"Access-Control-Allow-Credentials"}}},
      {{"OPTIONS", "/nope", {console}}, {200, ""}},
      {{"GET", "/api/echo/1", {token}}, {200, std::nullopt, {}, {"Access-Control-Allow-Origin", "Vary"}}},
  };
  for (const auto& [sent, expect] : cases) {
    std::string trace = sent.method + " " + sent.target;
    for (const auto& [n, v] : sent.headers) trace += " [" + n + ": " + (n == "Authorization" ? "<token>" : v) + "]";
    SCOPED_TRACE(trace + (sent.over_limit ? " (over limit)" : ""));
    const net::Response response = send(sent);
    EXPECT_EQ(response.status, expect.status);
    if (expect.body) {
      EXPECT_EQ(response.body, *expect.body);
    }
    for (const auto& [name, value] : expect.headers) EXPECT_EQ(header_of(response, name), value);
    for (const auto& name : expect.absent) EXPECT_FALSE(response.has_header(name)) << name;
  }
}

TEST_F(ApiPipelineTest, HostMustBeLoopbackWithTheApisPort) {
  Sent sent{"GET", "/health"};
  net::Response missing = send(*real_api_, sent, false);
  EXPECT_EQ(missing.status, 403);
  EXPECT_EQ(missing.body, R"({"error":"host not allowed","ok":false})");
  sent.headers = {{"Host", "evil.example:8766"}};
  EXPECT_EQ(send(*real_api_, sent, false).status, 403);
  sent.headers = {{"Host", "localhost:8766"}};
  EXPECT_EQ(send(*real_api_, sent, false).status, 200);
  // The origin is refused first.
  sent.headers = {{"Host", "evil.example:8766"}, {"Origin", "http://evil.example"}};
  EXPECT_EQ(send(*real_api_, sent, false).body, R"({"error":"origin not allowed","ok":false})");
}

TEST_F(ApiPipelineTest, PublicRoutesAnswerWithoutAToken) {
  const net::Response health = send(*real_api_, {"GET", "/health"});
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"ok":true,"service":"orv-core","version":"0.6.62"})");
  EXPECT_EQ(header_of(health, "Content-Type"), "application/json");
  const net::Response openapi = send(*real_api_, {"GET", "/openapi.json"});
  EXPECT_EQ(openapi.status, 200);
  EXPECT_EQ(openapi.body, openapi::document().body);
  EXPECT_EQ(openapi.headers.count("Content-Type"), 1u);
  EXPECT_EQ(header_of(openapi, "Content-Type"), "application/json");
  const auto described = nlohmann::json::parse(openapi.body, nullptr, false);
  ASSERT_TRUE(described.is_object());
  EXPECT_EQ(described["info"]["version"], nlohmann::json::parse(health.body)["version"]);
  // The document needs no token, and a wrong one changes nothing.
  EXPECT_EQ(send(*real_api_, {"GET", "/openapi.json", {{"Authorization", "Bearer wrong"}}}).body, openapi.body);
  EXPECT_EQ(send(*real_api_, {"GET", "/api/servers"}).status, 401);
  EXPECT_EQ(send(*real_api_, {"GET", "/api/memory/search"}).status, 401);
  EXPECT_EQ(send(*real_api_, {"GET", "/api/memory/search", {{"Authorization", "Bearer " + kToken}}}).status, 405);
}

TEST(ApiPort, DefaultAndSetting) {
  testing::EnvGuard env;
  env.set("ORV_API_PORT", nullptr);
  EXPECT_EQ(api_port().value(), 8766);
  for (const auto& [text, port] : std::vector<std::pair<const char*, int>>{
           {"", 8766}, {"0", 0}, {"40000", 40000}, {"65535", 65535}, {"08766", 8766}}) {
    env.set("ORV_API_PORT", text);
    EXPECT_EQ(api_port().value(), port) << text;
  }
  for (const char* text : {"65536", "abc", "-1", " 80", "80 ", "+80", "123456"}) {
    env.set("ORV_API_PORT", text);
    auto port = api_port();
    ASSERT_FALSE(port) << text;
    EXPECT_NE(port.error().message().find("ORV_API_PORT"), std::string::npos);
  }
}

TEST(ApiServe, StartFailuresComeBackAsErrorsInTheirOrder) {
  testing::EnvGuard env;
  env.set("ORV_API_PORT", "0");
  // The token first: a file where its folder should be.
  testing::TempDir no_folder;
  no_folder.write(".orv", "not a folder");
  EXPECT_FALSE(serve(no_folder.path(), nullptr));
  EXPECT_FALSE(std::filesystem::exists(no_folder.path() / "orv-core.db"));

  testing::TempDir folder_db;
  std::filesystem::create_directories(folder_db.path() / "orv-core.db");
  auto no_db = serve(folder_db.path(), nullptr);
  ASSERT_FALSE(no_db);
  EXPECT_EQ(no_db.error().message().rfind("failed to open orv-core.db: ", 0), 0u) << no_db.error().message();
  EXPECT_GT(no_db.error().message().size(), std::string("failed to open orv-core.db: ").size());

  testing::TempDir bad_port;
  env.set("ORV_API_PORT", "http");
  auto no_port = serve(bad_port.path(), nullptr);
  ASSERT_FALSE(no_port);
  EXPECT_EQ(no_port.error().message(), "ORV_API_PORT is not a port number (0 to 65535): \"http\"");
}

}  // namespace
}  // namespace orv::api_http
