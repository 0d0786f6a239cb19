// The phone gate check against a real gate on loopback.
#include "text_gate/text_gate.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "util/env.h"

namespace orv::text_gate {
namespace {

using namespace std::chrono_literals;

// A gate on 127.0.0.1 with one fixed answer per path; it records what it
// was sent.
class FakeGate {
 public:
  struct Seen {
    std::string path, token, content_type, body;
  };

  // Handlers are registered before the server thread starts, and the constructor returns only once
  // the server runs, so a test can send at once. The paths differ in status, in the type of allow
  // and reason, and in whether the body is a single JSON object.
  FakeGate() {
    answer("/allow", 200, R"({"allow": true})");
    answer("/refuse", 200, R"({"allow": false, "reason": "Not on the phone's list."})");
    answer("/refuse-empty-reason", 200, R"({"allow": false, "reason": ""})");
    answer("/refuse-silent", 200, R"({"allow": false})");
    answer("/forbidden", 403, R"({"allow": true})");
    answer("/forbidden-reason", 403, R"({"allow": true, "reason": "Locked."})");
    answer("/not-json", 200, "allow");
    answer("/empty", 200, "");
    answer("/allow-text", 200, R"({"allow": "true"})");
    answer("/allow-one", 200, R"({"allow": 1})");
    answer("/list", 200, R"([{"allow": true}])");
    answer("/reason-number", 500, R"({"reason": 7})");
    answer("/allow-twice", 200, R"({"allow": false, "allow": true, "reason": "Twice."})");
    answer("/allow-trailing", 200, R"({"allow": true} {"allow": true})");
    // Answers with both a redirect to /allow and an allowing body; neither may let the call
    // through, since 307 is not a 2xx status.
    server_.Post("/redirect", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = 307;
      res.set_header("Location", base() + "/allow");
      res.set_content(R"({"allow": true})", "application/json");
    });
    server_.Post("/slow", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      std::this_thread::sleep_for(1500ms);
      res.set_content(R"({"allow": true})", "application/json");
    });
    // The system picks a free port, and binding here, before the thread starts, makes base() and
    // port() valid from then on.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is a no-op until the accept loop runs, so wait for it.
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  // The thread must be joined before the members go: the handlers use mu_ and seen_, and
  // destroying a joinable std::thread ends the program.
  ~FakeGate() {
    server_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // Returns a copy made under the lock, as handlers may still be adding requests from server
  // threads.
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void answer(const std::string& path, int status, std::string body) {
    // The handler outlives this call, so status and body are captured by value.
    server_.Post(path, [this, status, body](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
  void record(const httplib::Request& req) {
    std::lock_guard lock(mu_);
    seen_.push_back({req.path, req.get_header_value("X-Orv-Phone-Gate"), req.get_header_value("Content-Type"),
                     req.body});
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// The refusal expected when the gate answered but gave neither a valid allow nor a text reason.
std::string said_no(long status) { return gate_said_no_refusal(status); }

TEST(PhoneGateConfig, ScopeUrlAndTokenDecideTheOutcome) {
  const std::string cannot(kCannotCheckRefusal), not_local(kNotLocalRefusal);
  using O = std::optional<std::string_view>;
  const struct {
    O scope, url, token;
    std::optional<std::string> refusal;  // nothing: no gate or a target
    // False expects NoGate. True expects GateRefusal when refusal is set and GateTarget when it is
    // not.
    bool gate;
  } cases[] = {
      {std::nullopt, "http://127.0.0.1:1/", "t", std::nullopt, false},
      {"workbench:channel:relay ", "http://127.0.0.1:1/", "t", std::nullopt, false},
      {"Workbench:channel:relay", std::nullopt, std::nullopt, std::nullopt, false},
      {"workbench:channel:other", "http://example.com/", "t", std::nullopt, false},
      {"workbench:channel:relay", std::nullopt, "t", cannot, true},
      {"workbench:channel:relay", "", "t", cannot, true},
      {"workbench:channel:relay", "http://127.0.0.1:1/", std::nullopt, cannot, true},
      {"workbench:channel:relay", "http://127.0.0.1:1/", "", cannot, true},
      {"workbench:channel:relay", "", "", cannot, true},
      {"workbench:channel:relay", "http://192.168.1.10:8080/gate", "t", not_local, true},
      {"workbench:channel:relay", "https://gate.example.com/", "t", not_local, true},
      {"workbench:channel:relay", "not a url", "t", not_local, true},
      {"workbench:channel:relay", "ftp://127.0.0.1/", "t", not_local, true},
      {"workbench:channel:relay", "http://127.0.0.1:1/gate", "t", std::nullopt, true},
      {"workbench:channel:relay", "http://[::1]/", "t", std::nullopt, true},
      {"workbench:channel:relay", "https://localhost/", "t", std::nullopt, true},
  };
  for (const auto& c : cases) {
    const GateConfig got = phone_gate_config(c.scope, c.url, c.token);
    const std::string what = std::string(c.scope.value_or("<unset>")) + " | " + std::string(c.url.value_or("<unset>"));
    if (!c.gate) {
      EXPECT_TRUE(std::holds_alternative<NoGate>(got)) << what;
    } else if (c.refusal) {
      // ASSERT rather than EXPECT, because std::get on the wrong alternative would throw.
      ASSERT_TRUE(std::holds_alternative<GateRefusal>(got)) << what;
      EXPECT_EQ(std::get<GateRefusal>(got).text, *c.refusal) << what;
    } else {
      ASSERT_TRUE(std::holds_alternative<GateTarget>(got)) << what;
      EXPECT_EQ(std::get<GateTarget>(got).token, "t");
    }
  }
  EXPECT_EQ(said_no(403), "Phone security: not run (gate answered 403). Do not retry.");
}

TEST(PhoneGate, SendsTheCallAndTheTokenToTheGate) {
  FakeGate gate;
  const GateTarget target{gate.base() + "/allow", "tok-123"};
  // The arguments go in as JSON text and must arrive as one string, not as a nested object, which
  // is why the expected body has escaped quotes.
  EXPECT_EQ(ask_phone_gate(target, "github", "search_issues", R"({"q":"bug","n":1})", 5s), std::nullopt);
  const auto seen = gate.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].token, "tok-123");
  EXPECT_EQ(seen[0].content_type, "application/json");
  // nlohmann::json sorts object keys, so tool_input comes before tool_name although request_body
  // lists them the other way round.
  EXPECT_EQ(seen[0].body,
            R"({"tool_input":{"args":"{\"q\":\"bug\",\"n\":1}","server":"github","tool":"search_issues"},)"
            R"("tool_name":"OrvCoreCall"})");
}

// Tries one path for each kind of answer. The call is allowed only by a 2xx status together with a
// boolean true; the string "true", the number 1 and a 403 with allow true all refuse.
TEST(PhoneGate, AnythingButA2xxWithAllowTrueRefuses) {
  FakeGate gate;
  const struct {
    std::string path;
    // Unset means allowed. An empty string is still a refusal, as /refuse-empty-reason shows, so
    // callers must test for a value and not for empty text.
    std::optional<std::string> outcome;
  } cases[] = {
      {"/allow", std::nullopt},
      {"/refuse", "Not on the phone's list."},
      {"/refuse-empty-reason", ""},
      {"/refuse-silent", said_no(200)},
      {"/forbidden", said_no(403)},
      {"/forbidden-reason", "Locked."},
      {"/not-json", said_no(200)},
      {"/empty", said_no(200)},
      {"/allow-text", said_no(200)},
      {"/allow-one", said_no(200)},
      {"/list", said_no(200)},
      {"/reason-number", said_no(500)},
      // The answer is a record: a member written twice or anything after
      // it makes no answer at all.
      {"/allow-twice", said_no(200)},
      {"/allow-trailing", said_no(200)},
      {"/no-such-path", said_no(404)},
      // Redirects are answers, not instructions: the gate is never left.
      {"/redirect", said_no(307)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ask_phone_gate({gate.base() + c.path, "t"}, "s", "t", "{}", 5s), c.outcome) << c.path;
  }
  // The table asks for /allow once itself, so a second hit could only come from following
  // /redirect.
  std::size_t allow_hits = 0;
  for (const auto& s : gate.seen()) allow_hits += s.path == "/allow";
  EXPECT_EQ(allow_hits, 1u);  // the redirect was not followed
}

// Without an HTTP answer there is no status to report, so a timeout, a refused connection and a
// failed TLS handshake end in the same cannot-check text.
TEST(PhoneGate, UnreachableOrSlowGateCannotCheck) {
  FakeGate gate;
  const std::string cannot(kCannotCheckRefusal);
  EXPECT_EQ(ask_phone_gate({gate.base() + "/slow", "t"}, "s", "t", "{}", 300ms), cannot);

  // A port nothing listens on.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which asks the system for a free one; getsockname then reads which it
  // chose.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  EXPECT_EQ(ask_phone_gate({"http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", "t"}, "s", "t", "{}",
                           2s),
            cannot);

  // A plain HTTP gate asked over TLS.
  EXPECT_EQ(ask_phone_gate({"https://127.0.0.1:" + std::to_string(gate.port()) + "/allow", "t"}, "s", "t", "{}", 2s),
            cannot);
}

// check_phone_gate reads the process environment, so the fixture saves the three variables before
// each test and puts them back after it. GoogleTest builds a new fixture for each test, which also
// gives each a FakeGate with no recorded requests.
class PhoneGateEnv : public ::testing::Test {
 protected:
  static constexpr const char* kVars[] = {"ORV_CONVERSATION_SCOPE", "ORV_PHONE_GATE_URL", "ORV_PHONE_GATE_TOKEN"};
  void SetUp() override {
    for (const char* v : kVars) saved_.emplace_back(v, env::get(v));
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      // A variable that was unset is removed again, as an empty value would not be the same state.
      if (value) env::set(name, *value);
      else env::unset(name);
    }
  }
  static void set_gate(const char* scope, std::optional<std::string> url, const char* token) {
    env::set("ORV_CONVERSATION_SCOPE", scope);
    if (url) env::set("ORV_PHONE_GATE_URL", *url);
    else env::unset("ORV_PHONE_GATE_URL");
    env::set("ORV_PHONE_GATE_TOKEN", token);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  FakeGate gate_;
};

// While the scope does not match, the URL points at /refuse, so asking the gate by mistake would
// give a refusal text and a recorded request.
TEST_F(PhoneGateEnv, ChecksOnlyPhoneConversations) {
  env::unset("ORV_CONVERSATION_SCOPE");
  env::set("ORV_PHONE_GATE_URL", gate_.base() + "/refuse");
  env::set("ORV_PHONE_GATE_TOKEN", "t");
  EXPECT_EQ(check_phone_gate("s", "t", "{}"), std::nullopt);
  set_gate("workbench:channel:relay ", gate_.base() + "/refuse", "t");
  EXPECT_EQ(check_phone_gate("s", "t", "{}"), std::nullopt);
  EXPECT_TRUE(gate_.seen().empty());

  set_gate("workbench:channel:relay", gate_.base() + "/allow", "secret-token");
  EXPECT_EQ(check_phone_gate("s", "t", "{}"), std::nullopt);
  set_gate("workbench:channel:relay", gate_.base() + "/refuse", "secret-token");
  EXPECT_EQ(check_phone_gate("s", "t", "{}"), "Not on the phone's list.");
  ASSERT_EQ(gate_.seen().size(), 2u);
  EXPECT_EQ(gate_.seen()[1].token, "secret-token");
}

// Covers refusals decided before a request is sent. The middle case puts the fake gate's port on
// another address, so only the host is wrong.
TEST_F(PhoneGateEnv, RefusesWithoutContactingAnythingElse) {
  set_gate("workbench:channel:relay", std::nullopt, "t");
  EXPECT_EQ(check_phone_gate("s", "t", "{}"), std::string(kCannotCheckRefusal));
  set_gate("workbench:channel:relay", "http://192.168.1.10:" + std::to_string(gate_.port()) + "/allow", "t");
  EXPECT_EQ(check_phone_gate("s", "t", "{}"), std::string(kNotLocalRefusal));
  // A token that would split the request header is never sent.
  set_gate("workbench:channel:relay", gate_.base() + "/allow", "t\r\nX-Evil: 1");
  EXPECT_EQ(check_phone_gate("s", "t", "{}"), std::string(kCannotCheckRefusal));
  EXPECT_TRUE(gate_.seen().empty());
}

}  // namespace
}  // namespace orv::text_gate
