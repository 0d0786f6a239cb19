// The loopback listener on real sockets (its pages, the one result it
// delivers, the time limit, the port given back), the port choice against
// ports held by the test, and the browser hand-off through stub openers.
#include "oauth_handler/callback.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/free_port.h"
#include "support/loopback_socket.h"
#include "support/port_search_lock.h"
#include "support/scoped_env.h"
#include "support/socket_io.h"
#include "support/temp_dir.h"

namespace orv::oauth_handler {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The tests compare the listener's bodies with these three pages byte for byte, so a change of
// wording or markup in the listener has to be made here as well.
constexpr const char* kSuccessPage =
    "<html><body><h1>Authorization Successful</h1><p>You can close this window.</p></body></html>";
constexpr const char* kMissingPage =
    "<html><body><h1>Error</h1><p>Missing authorization code.</p></body></html>";
constexpr const char* kMismatchPage =
    "<html><body><h1>Error</h1><p>State mismatch. Please try again.</p></body></html>";
// Mixed case, so the table below can offer an upper-case copy that must be refused, and made of
// characters that go into a query string without percent-encoding.
constexpr const char* kState = "st8-Value_0123456789ab";

using testing::PortHolder;

// The holder is a temporary that ends with this expression, so the answer describes that instant;
// another process can take the port right after.
bool port_free(std::uint16_t port) { return PortHolder(port).ok(); }

struct Reply {
  int status = 0;
  // Stays empty when the reply has no header spelled exactly "Content-Type: ".
  std::string content_type;
  std::string body;
};

// One request to the listener on `port`, retried while nothing listens yet
// (the listener starts on another thread).
std::optional<Reply> send_request(std::uint16_t port, const std::string& method, const std::string& target) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  int fd = -1;
  // The connect comes first in the condition, so at least one attempt is made and a successful one
  // is kept without looking at the clock.
  while ((fd = testing::connect_loopback(port)) < 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  if (fd < 0) return std::nullopt;
  // "Connection: close" asks the server to end the connection after its reply; the read below goes
  // on until that happens or its five seconds are over.
  testing::send_all(fd, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const std::string raw = testing::read_until_closed(fd, 5s);
  ::close(fd);
  const auto head_end = raw.find("\r\n\r\n");
  // "HTTP/1.1 " takes 9 characters and the status 3 more, so 12 is the least that substr(9, 3)
  // needs to give a whole number to stoi, which throws on text without digits.
  if (raw.size() < 12 || head_end == std::string::npos) return std::nullopt;
  Reply reply;
  reply.status = std::stoi(raw.substr(9, 3));
  reply.body = raw.substr(head_end + 4);
  const std::string head = raw.substr(0, head_end);
  // The header name with its colon and space is 14 characters long. After "HTTP/1.1 200 OK\r\n"
  // the header starts at 17 and its value at 31. When it is the last header, head has no further
  // line end, find gives npos, and substr cuts the huge count down to the end of head.
  if (const auto at = head.find("Content-Type: "); at != std::string::npos)
    reply.content_type = head.substr(at + 14, head.find("\r\n", at) - at - 14);
  return reply;
}

// The thread starts at once and works on copies of port and limit. A future from std::async blocks
// in its destructor until the task is done, so a test that leaves early still waits for the
// listener, up to `limit`.
std::future<Result<std::string>> listen_on(std::uint16_t port, std::chrono::milliseconds limit = 10s) {
  return std::async(std::launch::async, [=] { return wait_for_callback(port, kState, limit); });
}

// Folds both outcomes into one string that a table can hold; the prefix keeps an empty code ("code
// ") apart from an error.
std::string result_text(const Result<std::string>& r) { return r ? "code " + *r : "error " + r.error().message(); }

// Calls callback_answer directly, without sockets. The cases fix the order of its checks: an error
// parameter first, then a missing code or state, then the comparison of the state.
TEST(OauthCallbackAnswer, PagesAndResultsByQuery) {
  using Query = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Query query;
    int status;
    std::string page;
    // In the form result_text gives: "code ..." or "error ...".
    std::string result;
  };
  // Presence of a parameter counts, not its content: an empty error is still an error and an empty
  // code is still a code. Escaping applies to the page alone; the message keeps the provider's
  // text as it came.
  const std::vector<Case> cases{
      {"error wins over a valid code and state",
       {{"error", "access_denied"}, {"code", "c1"}, {"state", kState}},
       400,
       "<html><body><h1>OAuth Error</h1><p>access_denied</p></body></html>",
       "error OAuth error: access_denied"},
      {"error value escaped on the page, as given in the message",
       {{"error", "<script>&\"x'</script>"}},
       400,
       "<html><body><h1>OAuth Error</h1><p>&lt;script&gt;&amp;&quot;x&#39;&lt;/script&gt;</p></body></html>",
       "error OAuth error: <script>&\"x'</script>"},
      {"empty error value still an error", {{"error", ""}, {"code", "c1"}, {"state", kState}}, 400,
       "<html><body><h1>OAuth Error</h1><p></p></body></html>", "error OAuth error: "},
      {"no query", {}, 400, kMissingPage, "error Missing authorization code or state"},
      {"code without state", {{"code", "c1"}}, 400, kMissingPage, "error Missing authorization code or state"},
      {"state without code", {{"state", kState}}, 400, kMissingPage,
       "error Missing authorization code or state"},
      {"state differs", {{"code", "c1"}, {"state", "other"}}, 400, kMismatchPage,
       "error State mismatch: CSRF protection failed"},
      {"state differs only in case", {{"code", "c1"}, {"state", "ST8-VALUE_0123456789AB"}}, 400, kMismatchPage,
       "error State mismatch: CSRF protection failed"},
      {"success, other parameters ignored", {{"code", "c1"}, {"state", kState}, {"scope", "x"}}, 200,
       kSuccessPage, "code c1"},
      {"empty code is still a code", {{"code", ""}, {"state", kState}}, 200, kSuccessPage, "code "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CallbackAnswer answer = callback_answer(c.query, kState);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.page, c.page);
    EXPECT_EQ(result_text(answer.result), c.result);
  }
}

// Requests in order to one listener: each gets its reply, the first one
// that decides gives the result, the others leave the wait going.
TEST(OauthCallbackListener, RequestsOverTheWire) {
  struct Step {
    std::string method;
    std::string target;
    int status;
    std::string body;  // empty: not checked
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string result;
  };
  // Carries the matching state, so a step adds just its code or error.
  const std::string ok = std::string("/callback?state=") + kState;
  // The query is form-decoded: in a%2Fb+c%3D%3D the plus becomes a space, %2F a slash and %3D an
  // equals sign, which gives "a/b c==". A 400 alone does not tell whether the flow was decided: a
  // missing code or a wrong state ends it, while %zz (no hex digits) and %C3 (half a UTF-8
  // character) are refused and the wait goes on.
  const std::vector<Case> cases{
      {"form-decoded code", {{"GET", ok + "&code=a%2Fb+c%3D%3D", 200, kSuccessPage}}, "code a/b c=="},
      {"parameters in any order, fragment dropped",
       {{"GET", "/callback?code=xyz&state=" + std::string(kState) + "#frag", 200, kSuccessPage}},
       "code xyz"},
      {"no query", {{"GET", "/callback", 400, kMissingPage}}, "error Missing authorization code or state"},
      {"error together with code and state",
       {{"GET", ok + "&code=c&error=access_denied", 400,
         "<html><body><h1>OAuth Error</h1><p>access_denied</p></body></html>"}},
       "error OAuth error: access_denied"},
      {"escaped error value",
       {{"GET", "/callback?error=%3Cb%3E+%26+more", 400,
         "<html><body><h1>OAuth Error</h1><p>&lt;b&gt; &amp; more</p></body></html>"}},
       "error OAuth error: <b> & more"},
      {"state mismatch", {{"GET", "/callback?code=c&state=wrong", 400, kMismatchPage}},
       "error State mismatch: CSRF protection failed"},
      {"other paths, other methods and an unreadable query leave the wait going",
       {{"GET", "/favicon.ico", 404, ""},
        {"GET", "/", 404, ""},
        {"GET", "/callback/", 404, ""},
        {"POST", ok + "&code=posted", 405, ""},
        {"GET", ok + "&code=%zz", 400, ""},
        {"GET", ok + "&code=%C3", 400, ""},
        {"GET", ok + "&code=late", 200, kSuccessPage}},
       "code late"},
      {"a second callback gets its own page, the first decided",
       {{"GET", "/callback?code=c&state=wrong", 400, kMismatchPage}, {"GET", ok + "&code=good", 200, kSuccessPage}},
       "error State mismatch: CSRF protection failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto port = static_cast<std::uint16_t>(testing::free_loopback_port());
    auto waiting = listen_on(port);
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.method + " " + s.target);
      const auto reply = send_request(port, s.method, s.target);
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, s.status);
      // Steps without a body are the refused ones, where the status alone is checked and the
      // content type is left open.
      if (!s.body.empty()) {
        EXPECT_EQ(reply->body, s.body);
        EXPECT_EQ(reply->content_type, "text/html; charset=utf-8");
      }
    }
    // Shorter than the 10 s limit of listen_on, so a listener that overlooked the deciding request
    // fails here and does not get as far as its own timeout message.
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(result_text(waiting.get()), c.result);
    // Connections just answered can linger and make a plain bind fail. In that case a second
    // listener is started for 10 ms: reaching its timeout message proves that it could bind, as a
    // failed bind gives a different message.
    EXPECT_TRUE(port_free(port) || listen_on(port, 10ms).get().error().message() ==
                                       "OAuth callback timeout after 5 minutes");
  }
}

// A provider that remembers the consent redirects before the flow starts
// to wait: the listener is up from its start, answers at once, and the
// wait that begins later gets that code.
TEST(OauthCallbackListener, ARedirectBeforeTheWaitIsAnsweredAndKept) {
  const auto port = static_cast<std::uint16_t>(testing::free_loopback_port());
  auto listener = CallbackListener::start(port, kState);
  ASSERT_TRUE(listener) << listener.error().chain();
  const int fd = testing::connect_loopback(port);  // one try: it must listen already
  ASSERT_GE(fd, 0);
  testing::send_all(fd, std::string("GET /callback?code=early&state=") + kState +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  // Nothing has called wait yet, so a reply at this point shows that start alone is enough to have
  // requests served.
  const std::string raw = testing::read_until_closed(fd, 5s);
  ::close(fd);
  ASSERT_TRUE(raw.starts_with("HTTP/1.1 200")) << raw;
  EXPECT_TRUE(raw.ends_with(kSuccessPage)) << raw;
  // Answering the deciding request does not give the port back; the listener holds it until wait
  // returns.
  EXPECT_FALSE(port_free(port));

  const auto started = std::chrono::steady_clock::now();
  // The limit is 10 s but the call has to end within 3 s, which shows that the kept code is
  // returned and no further request is awaited.
  EXPECT_EQ(result_text((*listener)->wait(10s)), "code early");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  // Given back: the answered connection may linger, which a listener
  // binds over.
  EXPECT_TRUE(CallbackListener::start(port, kState));
}

TEST(OauthCallbackListener, TimesOutAndGivesThePortBack) {
  const auto port = static_cast<std::uint16_t>(testing::free_loopback_port());
  const auto started = std::chrono::steady_clock::now();
  const auto got = wait_for_callback(port, kState, 300ms);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(got);
  // The text is fixed and names five minutes even though the limit here is 300 ms.
  EXPECT_EQ(got.error().message(), "OAuth callback timeout after 5 minutes");
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
  // No connection was made in this test, so nothing can linger and a plain bind has to succeed,
  // unlike in the tests that send requests.
  EXPECT_TRUE(port_free(port));
}

TEST(OauthCallbackListener, PortTakenFailsToBind) {
  const auto port = static_cast<std::uint16_t>(testing::free_loopback_port());
  PortHolder taken(port);
  ASSERT_TRUE(taken.ok());
  const auto got = wait_for_callback(port, kState, 5s);
  ASSERT_FALSE(got);
  // The message names the port, while the system's reason is found further down the error's chain.
  EXPECT_EQ(got.error().message(), "Failed to bind to port " + std::to_string(port));
  EXPECT_NE(got.error().chain().find("Address already in use"), std::string::npos) << got.error().chain();
}

TEST(OauthCallbackPort, ExplicitPortFirstThenTheSearchFrom8080) {
  // Taken first and held to the end, since the expectations below depend on which ports from 8080
  // up are free.
  const testing::PortSearchLock port_search;
  // An ephemeral port, far above 8080, so the search finds a port below it.
  const auto high = static_cast<std::uint16_t>(testing::free_loopback_port());
  // Leaves a wide gap between 8080 and the held port, in which the search has to find its answer.
  ASSERT_GT(high, 9000);
  const std::string high_uri = "http://localhost:" + std::to_string(high) + "/callback";
  EXPECT_EQ(find_available_port(high_uri).value(), high);
  {
    PortHolder taken(high);
    ASSERT_TRUE(taken.ok());
    // Each of these must end in the search: an explicit port that is taken, no port, the scheme's
    // default port written out, and port 0. The lower bound of 8080 rules out 80, 443 and 0 as
    // answers.
    for (const std::string& uri :
         {high_uri, std::string("http://localhost/callback"), std::string("http://localhost:80/callback"),
          std::string("https://127.0.0.1:443/cb"), std::string("http://localhost:0/callback")}) {
      SCOPED_TRACE(uri);
      const auto port = find_available_port(uri);
      ASSERT_TRUE(port) << port.error().message();
      EXPECT_GE(*port, 8080);
      EXPECT_LT(*port, high);  // not high + 1: the search starts at 8080
    }
  }
  // 8080 taken (by this test, or by anyone): the next port that is free.
  PortHolder held(8080);
  // Looked up before the search, so the expectation follows the state of the machine: with 8081
  // busy the answer has to be 8082 or above.
  const bool next_free = port_free(8081);
  const auto port = find_available_port("http://localhost:8080/callback");
  ASSERT_TRUE(port);
  if (next_free) {
    EXPECT_EQ(*port, 8081);
  } else {
    EXPECT_GT(*port, 8081);
  }
}

TEST(OauthCallbackPort, UnparsableRedirectUriIsTheParsersError) {
  // A URI that cannot be parsed ends the call with an error; it does not fall back to the search
  // from 8080.
  const auto port = find_available_port("not a url");
  ASSERT_FALSE(port);
  EXPECT_TRUE(port.error().message().starts_with("invalid URL not a url")) << port.error().message();
}

// An opener on PATH that records its arguments, one per line, after a pause.
fs::path write_opener(const testing::TempDir& dir, std::string_view pause) {
  const fs::path record = dir.path() / "opened.txt";
  // The script names sleep and mv by full path because the test's PATH holds nothing but the stub.
  // It writes to a .tmp file and renames it at the end, so a test that polls for the record never
  // reads a half-written one.
  const fs::path script = dir.write(
      "bin/xdg-open", "#!/bin/sh\n/bin/sleep " + std::string(pause) + "\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                          record.string() + ".tmp'\n/bin/mv '" + record.string() + ".tmp' '" + record.string() + "'\n");
  // Without the execute bit the script could not be started as a program.
  fs::permissions(script, fs::perms::owner_all);
  return record;
}

TEST(OauthBrowser, HandsTheUrlOverAsOneArgumentWithoutWaiting) {
  testing::TempDir dir;
  // The stub sleeps for 1 s, so an open_browser that waited for it could not meet the 900 ms bound
  // below.
  const fs::path record = write_opener(dir, "1");
  testing::ScopedEnv path("PATH", (dir.path() / "bin").c_str());
  // Full of characters that a shell would act on. Passed through a shell, the URL would be split
  // or expanded; split into several arguments, it would leave several lines in the record. One
  // line equal to the URL excludes both.
  const std::string url = "http://127.0.0.1:1/authorize?a=1&b=$(echo injected);c d'e\"f`g`";
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(open_browser(url));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(testing::read_file(record), url + "\n");
}

TEST(OauthBrowser, NoOpenerOnPathFails) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "empty");
  // The directory exists but holds no xdg-open, so the lookup itself fails, and that has to reach
  // the caller although the opener runs detached. start_flow prints this message with the URL and
  // goes on waiting.
  testing::ScopedEnv path("PATH", (dir.path() / "empty").c_str());
  const auto opened = open_browser("http://127.0.0.1:1/authorize");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "Failed to open browser. Please open the URL manually");
}

}  // namespace
}  // namespace orv::oauth_handler
