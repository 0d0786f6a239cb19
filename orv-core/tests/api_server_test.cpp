// The daemon's HTTP API on the real binary: the listening line and a fresh
// console token, the public routes, unknown paths and wrong methods, the
// origin and host checks with the console's CORS answers, the body limit,
// a client that stops sending, and a taken port that disables the API
// while the daemon goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "support/api_daemon.h"
#include "support/free_port.h"
#include "support/socket_io.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ApiDaemon;
using testing::ApiReply;

// Checks the HTTP layer in front of the routes: the token, origin and host checks, the method and
// size limits, and the handling of a stalled connection. The tests on the fixture share one
// daemon, started before the first of them and deleted after the last, so none may leave behind
// state that another depends on. The last test starts a daemon of its own, because it needs a port
// that is already taken. Many checks send a request twice with one detail changed, which shows the
// order in which the server applies its rules.
const std::string kConsolePort = "18765";
const std::string kConsoleOrigin = "http://localhost:" + kConsolePort;
const std::string kUnauthorized = R"({"error":"unauthorized","ok":false})";

// Starting a daemon is done once per suite. The outcome is kept in up_ and asserted in SetUp, so
// after a failed start each test stops with the daemon's stderr in its message.
class ApiServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The console's port comes from the environment here: the fresh
    // project has no .env of its own.
    daemon_ = new ApiDaemon({{"WEB_PORT", kConsolePort}});
    up_ = daemon_->wait_listening();
  }
  static void TearDownTestSuite() {
    delete daemon_;
    daemon_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(up_) << daemon_->stderr_text(); }

  // Valid only between suite set-up and tear-down, since daemon_ is null outside them.
  static const ApiDaemon& d() { return *daemon_; }

  static ApiDaemon* daemon_;
  static bool up_;
};
ApiDaemon* ApiServerTest::daemon_ = nullptr;
bool ApiServerTest::up_ = false;

// True for an empty string as well, so the caller checks the length separately.
bool is_lower_hex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(ApiServerTest, ListensOnItsLineWithAFreshTokenAndAnswersHealth) {
  const std::string line = "[orv-core] HTTP API listening on 127.0.0.1:" + std::to_string(d().port()) + "\n";
  EXPECT_NE(d().stderr_text().find(line), std::string::npos) << d().stderr_text();
  EXPECT_NE(d().port(), 8766);  // ORV_API_PORT=0 took a free one

  const fs::path token_file = d().root() / ".orv/console.token";
  const std::string stored = testing::read_file(token_file);
  // Exactly 64 characters, which also rules out a trailing newline in the file.
  EXPECT_EQ(stored.size(), 64u);
  EXPECT_TRUE(is_lower_hex(stored)) << stored.size();
  EXPECT_EQ(stored, d().token());
  struct stat st {};
  ASSERT_EQ(::stat(token_file.c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner and
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const ApiReply health = d().get("/health", {}, ApiDaemon::kNoToken);
  EXPECT_EQ(health.status, 200) << health.error;
  EXPECT_EQ(health.body, R"({"ok":true,"service":"orv-core","version":"0.6.62"})");
  EXPECT_EQ(health.header("Content-Type"), "application/json");
  const ApiReply head = d().send("HEAD", "/health", {}, {}, ApiDaemon::kNoToken);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // A HEAD reply has no body but must announce the length that GET would have sent.
  EXPECT_EQ(head.header("Content-Length"), std::to_string(health.body.size()));
  const ApiReply openapi = d().get("/openapi.json", {}, ApiDaemon::kNoToken);
  EXPECT_EQ(openapi.status, 200);
  EXPECT_EQ(openapi.json().value("openapi", ""), "3.1.0");

  // Ordinary requests leave no line behind.
  EXPECT_EQ(d().stderr_text().find("/health"), std::string::npos) << d().stderr_text();
}

TEST_F(ApiServerTest, UnknownPathsWrongMethodsAndTheToken) {
  // An unknown path gives the same empty 404 with and without the token, so a missing token does
  // not turn it into a 401.
  for (auto auth : {ApiDaemon::kToken, ApiDaemon::kNoToken}) {
    for (const char* path : {"/nope", "/api/hooks/", "/api/tools/a/b/schema"}) {
      SCOPED_TRACE(path);
      const ApiReply r = d().get(path, {}, auth);
      EXPECT_EQ(r.status, 404) << r.error;
      EXPECT_EQ(r.body, "");
    }
  }
  const ApiReply put = d().send("PUT", "/api/servers", "{}");
  EXPECT_EQ(put.status, 405);
  EXPECT_EQ(put.header("Allow"), "GET,HEAD,POST");
  EXPECT_EQ(put.body, "");
  // On a known path the token is judged before the method: the same PUT is 405 with the token and
  // 401 without it.
  const ApiReply put_anon = d().send("PUT", "/api/servers", "{}", {}, ApiDaemon::kNoToken);
  EXPECT_EQ(put_anon.status, 401);
  EXPECT_EQ(put_anon.body, kUnauthorized);

  // Near misses of the right header: none at all, a lower-case scheme, two spaces, a token short
  // of its first character, and a wrong word.
  const std::vector<std::string> refused = {"", "bearer " + d().token(), "Bearer  " + d().token(),
                                            "Bearer " + d().token().substr(1), "Bearer wrong"};
  for (const auto& value : refused) {
    // The length tells the cases apart: with a 64-character token they are 0, 71, 72, 70 and 12.
    SCOPED_TRACE(value.size());
    httplib::Headers headers;
    // The empty case sends no Authorization header at all, not one with an empty value.
    if (!value.empty()) headers.emplace("Authorization", value);
    const ApiReply r = d().get("/api/servers", headers, ApiDaemon::kNoToken);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, kUnauthorized);
    EXPECT_FALSE(r.has_header("WWW-Authenticate"));
  }
  const ApiReply listed = d().get("/api/servers");
  EXPECT_NE(listed.status, 401);
  EXPECT_NE(listed.status, 404);
  // The OAuth callback is reached without the token (a redirected browser
  // has none): whatever it answers, it is not the bearer check's 401.
  const ApiReply callback = d().get("/api/oauth/callback?code=x&state=unknown", {}, ApiDaemon::kNoToken);
  EXPECT_NE(callback.status, 401) << callback.body;
  EXPECT_NE(callback.status, 404);
}

TEST_F(ApiServerTest, RefusesOtherOriginsAndHostsAndAnswersTheConsole) {
  // The request carries the valid token and is still refused, so the token does not outweigh a
  // foreign origin.
  const ApiReply evil = d().get("/health", {{"Origin", "http://evil.example"}});
  EXPECT_EQ(evil.status, 403);
  EXPECT_EQ(evil.body, R"({"error":"origin not allowed","ok":false})");
  EXPECT_FALSE(evil.has_header("Access-Control-Allow-Origin"));
  // The default console port is not this project's.
  EXPECT_EQ(d().get("/health", {{"Origin", "http://localhost:8765"}}).status, 403);
  const ApiReply evil_preflight =
      d().send("OPTIONS", "/api/servers", {}, {{"Origin", "http://evil.example"}}, ApiDaemon::kNoToken);
  EXPECT_EQ(evil_preflight.status, 403);

  // The port is the daemon's own and just the host name is foreign, as in DNS rebinding, so the
  // name itself has to be checked.
  const std::string rebound = "evil.example:" + std::to_string(d().port());
  const ApiReply host = d().get("/api/servers", {{"Host", rebound}});
  EXPECT_EQ(host.status, 403);
  EXPECT_EQ(host.body, R"({"error":"host not allowed","ok":false})");
  EXPECT_EQ(d().get("/health", {{"Host", "localhost:" + std::to_string(d().port())}}).status, 200);

  const ApiReply listed = d().get("/api/servers", {{"Origin", kConsoleOrigin}});
  EXPECT_NE(listed.status, 403) << listed.body;
  EXPECT_EQ(listed.header("Access-Control-Allow-Origin"), kConsoleOrigin);
  // The allowed origin is echoed back, so the reply depends on the request; Vary tells caches not
  // to reuse it for another origin.
  EXPECT_EQ(listed.header("Vary"), "Origin");
  const ApiReply anon = d().get("/api/servers", {{"Origin", kConsoleOrigin}}, ApiDaemon::kNoToken);
  EXPECT_EQ(anon.status, 401);
  // Without this header on the 401 a browser would hide the reply from the console's script, which
  // could then not see that the token was refused.
  EXPECT_EQ(anon.header("Access-Control-Allow-Origin"), kConsoleOrigin);

  // Browsers send a preflight without credentials, so it has to succeed without the token.
  const ApiReply preflight = d().send(
      "OPTIONS", "/api/servers", {},
      {{"Origin", kConsoleOrigin}, {"Access-Control-Request-Method", "POST"},
       {"Access-Control-Request-Headers", "authorization,content-type"}},
      ApiDaemon::kNoToken);
  EXPECT_EQ(preflight.status, 200);
  EXPECT_EQ(preflight.body, "");
  EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), kConsoleOrigin);
  EXPECT_EQ(preflight.header("Access-Control-Allow-Methods"), "GET, POST, PATCH, DELETE");
  EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"), "Authorization, Content-Type");
  EXPECT_NE(preflight.header("Access-Control-Allow-Origin"), "*");

  // Without an origin an OPTIONS is no preflight: the route match decides.
  EXPECT_EQ(d().send("OPTIONS", "/api/servers").status, 405);
  EXPECT_EQ(d().send("OPTIONS", "/nope").status, 404);
}

TEST_F(ApiServerTest, BodiesPastEightMebibytesAre413) {
  constexpr std::size_t kLimit = std::size_t{8} << 20;
  // Builds a valid JSON object of exactly the given size. The head takes 8 bytes and the tail 2,
  // so at the limit of 8388608 there are 8388598 letters between them. A size under 10 would wrap
  // the unsigned subtraction.
  auto body_of = [](std::size_t size) {
    const std::string head = R"({"pad":")";
    const std::string tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'a') + tail;
  };
  const ApiReply at_limit = d().post("/api/hooks", body_of(kLimit));
  // The body holds none of a hook's fields, so its exact status is left open; it just must not be
  // the size error.
  EXPECT_NE(at_limit.status, 413) << at_limit.body.substr(0, 200);
  EXPECT_NE(at_limit.status, -1) << at_limit.error;
  const ApiReply over = d().post("/api/hooks", body_of(kLimit + 1));
  EXPECT_EQ(over.status, 413) << over.error;
  EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
  // The token is checked first.
  EXPECT_EQ(d().post("/api/hooks", body_of(kLimit + 1), {}, ApiDaemon::kNoToken).status, 401);
}

TEST_F(ApiServerTest, DropsAClientThatStopsSendingAfterTenSeconds) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(d().port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const auto sent_at = std::chrono::steady_clock::now();
  // The blank line that ends the headers is left out, so the server keeps waiting for the rest of
  // the request.
  ASSERT_TRUE(testing::send_all(fd, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  bool closed = false;
  // The two reads split the wait around the ten seconds: the connection must still be open after 8
  // and be closed within the 6 that follow, so by about 14.
  const std::string early = testing::read_for(fd, 8s, closed);
  EXPECT_FALSE(closed) << "dropped after " << (std::chrono::steady_clock::now() - sent_at) / 1ms << " ms";
  const std::string late = testing::read_for(fd, 6s, closed);
  EXPECT_TRUE(closed);
  // The connection is closed without a single byte of reply.
  EXPECT_EQ(early + late, "");
  ::close(fd);
  // And the server still answers others.
  EXPECT_EQ(d().get("/health").status, 200);
}

TEST(ApiServerPort, ATakenPortDisablesTheApiAndTheDaemonGoesOn) {
  const int port = testing::free_loopback_port();
  // Declared before the daemon and so destroyed after it, which keeps the port taken for the
  // daemon's whole life.
  testing::PortHolder holder(port);
  ASSERT_TRUE(holder.ok());
  ApiDaemon d({{"ORV_API_PORT", std::to_string(port)}});
  const std::string line = "[orv-core] HTTP API error: cannot listen on 127.0.0.1:" + std::to_string(port) +
                           ": Address already in use \u2014 disabling HTTP API; daemon socket + memory "
                           "pipeline continue.\n";
  ASSERT_TRUE(d.wait_stderr(line)) << d.stderr_text();
  // The error line may appear before the daemon's own socket is ready, so the socket is polled for
  // up to 60 seconds.
  ASSERT_TRUE(testing::wait_until([&] { return d.socket_answers(); }, 60s)) << d.stderr_text();
  // No value means that the process had not exited within the second.
  EXPECT_FALSE(d.process().wait_exit(1s).has_value()) << d.stderr_text();
  EXPECT_TRUE(d.socket_answers());
  EXPECT_EQ(d.stderr_text().find("HTTP API task exited"), std::string::npos);
  EXPECT_EQ(d.stderr_text().find("HTTP API listening"), std::string::npos);
}

}  // namespace
}  // namespace orv
