// The interactive authorisation end to end on a real core file against the
// provider stand-in: through a stub browser that follows the redirect to
// the listener, without any browser, and with a code pasted on standard
// input for an out-of-band redirect URI.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/database.h"
#include "oauth_handler/callback.h"
#include "oauth_handler/handler.h"
#include "support/browser_stub.h"
#include "support/oauth_provider_standin.h"
#include "support/scoped_env.h"
#include "support/servers_db.h"
#include "support/temp_dir.h"
#include "support/free_port.h"
#include "support/port_search_lock.h"

namespace orv::oauth_handler {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::OAuthProviderStandin;
using Grant = OAuthProviderStandin::Grant;

// Standard input read from a pipe holding `text` (then end of file) for
// the holder's lifetime.
class StdinFrom {
 public:
  // The whole text goes into the pipe before anything reads it, so it has to fit the pipe's
  // capacity; a longer one would block here for good. Closing the write end afterwards is what
  // lets a reader meet end of file once the text is used up. The checks are EXPECT_ because the
  // fatal ASSERT_ forms cannot return from a constructor.
  explicit StdinFrom(const std::string& text) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    // The original descriptor is kept so that the destructor can put it back; the pipe's read end
    // then lives on only as descriptor 0.
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
  }
  ~StdinFrom() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  // A copy would restore and close the same saved descriptor a second time.
  StdinFrom(const StdinFrom&) = delete;
  StdinFrom& operator=(const StdinFrom&) = delete;
  // What is still unread.
  static std::string rest() {
    // Reads descriptor 0 directly, past any stdio or iostream buffer, so bytes that the flow had
    // buffered ahead would be missing from the result. Non-blocking mode makes the loop end on an
    // empty pipe as well as at end of file, since read then gives -1 or 0; the old flags are put
    // back afterwards.
    const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
    ::fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
    std::string out;
    char buf[256];
    ssize_t n = 0;
    while ((n = ::read(STDIN_FILENO, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::fcntl(STDIN_FILENO, F_SETFL, flags);
    return out;
  }

 private:
  int saved_ = -1;
};

using testing::PortHolder;

// A line feed ends a line and does not start another: "a\n\nb\n" gives "a", "" and "b", and "a\nb"
// gives the same last line as "a\nb\n". Empty text gives no lines at all. The expected line counts
// below rest on this.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

class OauthFlow : public testing::ServersDbTest {
 protected:
  // Held first, for the whole test: its flow searches for a port from 8080.
  testing::PortSearchLock port_search_;
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    server_id_ = add("remote", "x", {});
    // The directory that no_browser makes the whole PATH, so that no command to open a URL is
    // found there.
    fs::create_directories(bin_.path() / "empty");
    // Keeps a flow whose callback does not arrive from holding the test for minutes. The limit is
    // set through a free function and outlives the fixture, which is why TearDown sets it again.
    set_callback_wait_limit(20s);
  }
  void TearDown() override { set_callback_wait_limit(5min); }

  // Sets no client secret and no resource, so the exchange identifies the client by client_id in
  // the form and proves itself with the PKCE verifier.
  db::OAuthConfig config(std::string redirect_uri) const {
    db::OAuthConfig c;
    c.server_id = server_id_;
    c.authorization_endpoint = provider_.authorization_endpoint();
    c.token_endpoint = provider_.token_endpoint();
    c.client_id = "standin-client";
    c.redirect_uri = std::move(redirect_uri);
    c.scope = "mcp:tools";
    return c;
  }

  // Runs the flow with standard output captured into `out_`.
  Status run(const std::string& redirect_uri) {
    const OAuthHandler handler(config(redirect_uri), db_);
    ::testing::internal::CaptureStdout();
    // Nothing may return between the two capture calls: GoogleTest allows one standard output
    // capture at a time, and one left open would break the next run.
    Status done = handler.start_flow();
    out_ = ::testing::internal::GetCapturedStdout();
    return done;
  }

  // A browser that fetches the URL and follows the provider's redirect.
  void install_curl_browser() {
    env_.set("PATH", testing::browser_stub_path(bin_.path() / "browser", testing::kFetchingBrowser).c_str());
  }
  void no_browser() { env_.set("PATH", (bin_.path() / "empty").c_str()); }

  // Gives the first credential of that type, or nothing. A failed load is recorded as a test
  // failure and then treated as an empty list, so the caller still gets an answer.
  std::optional<db::ServerCredential> credential(const std::string& type) {
    auto all = db_->load_server_credentials(server_id_);
    EXPECT_TRUE(all) << all.error().chain();
    for (const auto& c : all.value_or(std::vector<db::ServerCredential>{}))
      if (c.credential_type == type) return c;
    return std::nullopt;
  }

  OAuthProviderStandin provider_;
  testing::TempDir bin_;
  testing::EnvGuard env_;
  std::int64_t server_id_ = 0;
  std::string out_;
};

TEST_F(OauthFlow, BrowserRedirectsToTheListenerAndTheTokensAreStored) {
  install_curl_browser();
  PortHolder held(8080);  // the configured port is taken: another is searched for
  const std::string configured = "http://localhost:8080/callback";
  // Saved so that the last check has a stored redirect URI to compare with; run builds the handler
  // from a config of its own.
  ASSERT_TRUE(db_->save_oauth_config(config(configured)));

  const Status done = run(configured);
  ASSERT_TRUE(done) << done.error().chain() << "\n" << out_
                    << (provider_.token_requests().empty() ? "" : provider_.token_requests()[0].body);

  const auto authorize = provider_.authorize_requests();
  ASSERT_EQ(authorize.size(), 1u);
  const std::string redirect = authorize[0].query().at("redirect_uri");
  ASSERT_TRUE(redirect.starts_with("http://localhost:")) << redirect;
  ASSERT_TRUE(redirect.ends_with("/callback")) << redirect;
  const std::string port = redirect.substr(17, redirect.size() - 17 - 9);
  EXPECT_NE(port, "8080");
  EXPECT_GE(std::stoi(port), 8081);
  const auto tokens = provider_.token_requests();
  ASSERT_EQ(tokens.size(), 1u);
  // The token request has to repeat the redirect URI of the authorisation request exactly, so the
  // port that was found must reach both.
  EXPECT_EQ(tokens[0].form().at("redirect_uri"), redirect);
  EXPECT_EQ(tokens[0].form().at("code"), provider_.last_code());

  const auto lines = lines_of(out_);
  ASSERT_EQ(lines.size(), 6u) << out_;
  EXPECT_EQ(lines[0], "🔐 Starting OAuth flow...");
  EXPECT_EQ(lines[1], "🌐 Opening browser for authorization...");
  // The printed URL must be the one the browser fetched: the recorded target without its path is
  // the "?" and the query, which is put behind the endpoint again.
  EXPECT_EQ(lines[2], "   URL: " + provider_.authorization_endpoint() + authorize[0].target.substr(authorize[0].path.size()));
  EXPECT_EQ(lines[3], "⏳ Waiting for authorization callback on port " + port + "...");
  EXPECT_EQ(lines[4], "🔄 Exchanging authorization code for token...");
  EXPECT_EQ(lines[5], "✅ OAuth flow completed successfully!");
  for (const std::string& secret : {provider_.last_code(), provider_.last_access_token(), provider_.last_refresh_token()})
    EXPECT_EQ(out_.find(secret), std::string::npos) << secret;

  const auto access = credential("oauth_access_token");
  ASSERT_TRUE(access);
  EXPECT_EQ(access->credential_value, provider_.last_access_token());
  EXPECT_EQ(access->source, "oauth");
  const auto refresh = credential("oauth_refresh_token");
  ASSERT_TRUE(refresh);
  EXPECT_EQ(refresh->credential_value, provider_.last_refresh_token());
  // The effective redirect URI is never written back.
  EXPECT_EQ(db_->get_oauth_config(server_id_).value().value().redirect_uri, configured);
}

TEST_F(OauthFlow, WithoutABrowserTheUrlIsShownAndTheFlowStillWaits) {
  no_browser();
  // No callback will come, so the wait is cut short. The error text below is fixed wording and
  // still speaks of 5 minutes.
  set_callback_wait_limit(500ms);
  const Status done = run("http://localhost/callback");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "OAuth callback timeout after 5 minutes");

  const auto lines = lines_of(out_);
  ASSERT_EQ(lines.size(), 6u) << out_;
  ASSERT_TRUE(lines[2].starts_with("   URL: " + provider_.authorization_endpoint() + "?")) << lines[2];
  // Drops the 8 characters of "   URL: ".
  const std::string url = lines[2].substr(8);
  EXPECT_EQ(lines[3], "⚠️  Could not open browser automatically: Failed to open browser. Please open the URL manually");
  EXPECT_EQ(lines[4], "   Please open this URL manually: " + url);
  // The port is cut from this line next: the 8 taken off the length are the 5 characters of "port
  // " and the 3 closing dots.
  EXPECT_TRUE(lines[5].starts_with("⏳ Waiting for authorization callback on port ")) << lines[5];
  // No explicit port: one was chosen and put into the URI.
  const std::string port = lines[5].substr(lines[5].find("port ") + 5, lines[5].size() - lines[5].find("port ") - 8);
  testing::OAuthStandinRequest as_sent;
  as_sent.target = url.substr(url.find('?'));
  const auto authorize_query = as_sent.query();
  EXPECT_EQ(authorize_query.at("redirect_uri"), "http://localhost:" + port + "/callback") << url;
  EXPECT_FALSE(credential("oauth_access_token"));
  EXPECT_TRUE(provider_.token_requests().empty());
}

TEST_F(OauthFlow, OutOfBandCodeIsReadFromStandardInput) {
  no_browser();
  struct Case {
    const char* name;
    std::string input;
    std::optional<OAuthProviderStandin::Answer> token_answer;
    std::string error;  // empty: the flow succeeds
    std::string sent_code;
  };
  const std::vector<Case> cases{
      {"surrounding white space trimmed, next line left unread", " \t pasted-code-1 \r\nnext line\n", {}, "",
       "pasted-code-1"},
      {"a last line without a line end", "pasted-code-2", {}, "", "pasted-code-2"},
      {"a blank line", "   \n", {}, "No authorization code provided", ""},
      {"end of input", "", {}, "No authorization code provided", ""},
      {"a refused exchange", "pasted-code-3\n", OAuthProviderStandin::oauth_error(400, "invalid_grant"),
       "Token endpoint returned error 400 Bad Request: {\"error\":\"invalid_grant\"}", "pasted-code-3"},
  };
  const std::string oob = "urn:ietf:wg:oauth:2.0:oob";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    provider_.clear_requests();
    // The cases share one server, so the tokens stored by an earlier success have to go before a
    // later case can show that it stored none.
    ASSERT_TRUE(db_->delete_oauth_tokens(server_id_));
    if (c.token_answer) provider_.queue_token_answer(Grant::AuthorizationCode, *c.token_answer);
    StdinFrom input(c.input);
    const Status done = run(oob);
    // Read while this case's pipe is still standard input; the holder restores the real one at the
    // end of the iteration.
    const std::string unread = StdinFrom::rest();

    const auto lines = lines_of(out_);
    // The lines before the prompt are the start, the browser attempt, the URL, the warning and the
    // request to open it by hand, which puts the blank line at index 5.
    ASSERT_GE(lines.size(), 10u) << out_ << (done ? "" : done.error().chain());
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], "📋 After authorizing, the provider will display an authorization code.");
    EXPECT_EQ(lines[7], "   Please copy and paste the code below:");
    EXPECT_EQ(lines[8], "");
    EXPECT_TRUE(lines[9].starts_with("   Authorization code: ")) << lines[9];
    // The hourglass belongs to the wait for a callback, and this path has none.
    EXPECT_EQ(out_.find("⏳"), std::string::npos);
    // An empty string would be found at position 0, so a character that the output does not hold
    // stands in when no code was sent.
    EXPECT_EQ(out_.find(c.sent_code.empty() ? "\x01" : c.sent_code), std::string::npos);
    const auto tokens = provider_.token_requests();
    if (c.sent_code.empty()) {
      EXPECT_TRUE(tokens.empty());
    } else {
      ASSERT_EQ(tokens.size(), 1u);
      EXPECT_EQ(tokens[0].form().at("code"), c.sent_code);
      EXPECT_EQ(tokens[0].form().at("redirect_uri"), oob);
    }
    if (c.error.empty()) {
      ASSERT_TRUE(done) << done.error().chain();
      // The prompt ends without a line feed and the pasted code is not echoed, so the next message
      // lands on the same line.
      EXPECT_EQ(lines[9], "   Authorization code: 🔄 Exchanging authorization code for token...");
      EXPECT_EQ(lines.back(), "✅ OAuth flow completed successfully!");
      EXPECT_EQ(credential("oauth_access_token").value().credential_value, provider_.last_access_token());
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message(), c.error);
      EXPECT_FALSE(credential("oauth_access_token"));
    }
    // Only the first line may be consumed; whatever follows it stays for the next reader of
    // standard input.
    if (c.input.find("next line") != std::string::npos) {
      EXPECT_EQ(unread, "next line\n");
    }
  }
}

TEST_F(OauthFlow, RedirectUrisThatEndTheFlowBeforeTheBrowser) {
  no_browser();
  struct Case {
    std::string redirect_uri;
    std::string error_start;
  };
  const std::vector<Case> cases{
      // Upper case is not the out-of-band prefix: the URI is read as a URL.
      {"URN:ietf:wg:oauth:2.0:oob", "invalid URL URN:ietf:wg:oauth:2.0:oob"},
      {"file:///tmp/callback", "Failed to set port in redirect URI"},
      {"", "invalid URL "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirect_uri);
    // A waiting line shows whether the flow touched standard input: it must still be there whole
    // after the failure.
    StdinFrom input("a-code\n");
    const Status done = run(c.redirect_uri);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().message().starts_with(c.error_start)) << done.error().message();
    // An exact match, so neither the browser line nor a URL was printed before the error.
    EXPECT_EQ(out_, "🔐 Starting OAuth flow...\n");
    EXPECT_EQ(StdinFrom::rest(), "a-code\n");
  }
}

}  // namespace
}  // namespace orv::oauth_handler
