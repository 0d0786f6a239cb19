// The webhook kind against a loopback target: payload forms, methods,
// headers, bodies, outcomes, no redirects, and the masked debug line.
#include "scheduler/webhook_kind.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>

#include "scheduler/kinds.h"
#include "support/kind_run_fixture.h"
#include "support/scoped_env.h"

namespace orv::scheduler {
namespace {

// A loopback target recording every request and answering what was set.
class Target {
 public:
  // One handler serves the five methods. The port is bound before the thread starts, so url() has
  // its number at once, and the loop waits until the server runs, because a request or a stop()
  // made earlier could miss it.
  Target() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on the server's threads while the test calls answer() and seen(), so mu_
      // guards both status_ and seen_.
      std::lock_guard lock(mu_);
      // Recorded before the path is looked at, so a request to /moved counts as well.
      seen_.push_back(req);
      if (req.path == "/moved") {
        res.status = 302;
        // The same handler would answer and record /ok, so a followed redirect would show up as
        // one more request.
        res.set_header("Location", "/ok");
        return;
      }
      res.status = status_;
      // Five bytes, which is where "5 chars" and the output_chars of 5 in the tests come from.
      res.set_content("hello", "text/plain");
    };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Put(".*", handler);
    server_.Patch(".*", handler);
    server_.Delete(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() makes listen_after_bind return so that join() can finish. Destroying the thread object
  // while still joinable would end the program.
  ~Target() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path = "/hook") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Holds for later requests until it is changed; /moved ignores it.
  void answer(int status) {
    std::lock_guard lock(mu_);
    status_ = status;
  }
  // Returns a copy made under the lock, so a test can read it while the server goes on recording.
  std::vector<httplib::Request> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  int status_ = 200;
  std::vector<httplib::Request> seen_;
};

TEST(WebhookPayload, Forms) {
  auto bare = read_webhook_payload("http://x/y");
  EXPECT_EQ(bare.url, "http://x/y");
  EXPECT_EQ(bare.method, "GET");
  EXPECT_FALSE(bare.body);
  // The method is lower case, the body is an object and X-Count is a number, so one payload covers
  // upper-casing and both kinds of skipped value. Of three headers two remain, sorted: A comes
  // before X-Token although it was written last.
  auto full = read_webhook_payload(
      R"({"url":"u","method":"post","body":{"a":1},"headers":{"X-Token":"t","X-Count":3,"A":"b"}})");
  EXPECT_EQ(full.method, "POST");
  EXPECT_FALSE(full.body) << "an object is no body";
  ASSERT_EQ(full.headers.size(), 2u);
  EXPECT_EQ(full.headers[0].first, "A");
  EXPECT_EQ(full.headers[1].first, "X-Token");
  EXPECT_EQ(read_webhook_payload(R"({"method":"POST"})").url, "");
  EXPECT_EQ(sent_method("HEAD"), "GET");
  EXPECT_EQ(sent_method("PATCH"), "PATCH");
  // Compact output with sorted keys, which is why the expected text can be compared exactly.
  EXPECT_EQ(masked_webhook_payload(R"({"headers":{"Authorization":"Bearer sk-123"},"url":"u"})"),
            R"({"headers":{"Authorization":"***"},"url":"u"})");
}

class WebhookKind : public testing::KindRunTest {
 protected:
  // GoogleTest builds a new fixture for every test, so the list of seen requests starts empty and
  // the status starts at 200.
  Target target_;
};

TEST_F(WebhookKind, PostWithBodyAndOnlyStringHeaders) {
  // The payload is joined from pieces because the port is known only at run time. The escaped body
  // decodes to {"a":1} before it is sent.
  auto ctx = task("hook", "webhook",
                  R"({"url":")" + target_.url() +
                      R"(","method":"post","body":"{\"a\":1}","headers":{"X-Token":"t","X-Count":3}})");
  run_webhook_task(ctx);
  auto seen = target_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  EXPECT_EQ(seen[0].get_header_value("X-Token"), "t");
  EXPECT_FALSE(seen[0].has_header("X-Count"));
  // The payload names neither this header nor Accept, so finding one would mean the client had
  // added its own.
  EXPECT_FALSE(seen[0].has_header("Content-Type")) << seen[0].get_header_value("Content-Type");
  EXPECT_FALSE(seen[0].has_header("Accept"));
  EXPECT_EQ(run("status"), "did_the_job");
  EXPECT_EQ(run("output_chars"), "5");
  EXPECT_EQ(run("delivery_ok"), "1");
  EXPECT_EQ(run("delivered_to"), target_.url());
  EXPECT_EQ(run("meta"), R"({"webhook":true})");
  EXPECT_NE(log_line().find("ok (webhook POST 200, 5 chars)"), std::string::npos) << log_line();
}

TEST_F(WebhookKind, AContentTypeIsSentOnlyWhenThePayloadNamesOne) {
  auto ctx = task("hook", "webhook",
                  R"({"url":")" + target_.url() +
                      R"(","method":"PUT","body":"<a/>","headers":{"Content-Type":"application/xml"}})");
  run_webhook_task(ctx);
  auto bare = task("bare", "webhook", target_.url());
  run_webhook_task(bare);
  auto seen = target_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].body, "<a/>");
  EXPECT_EQ(seen[0].get_header_value("Content-Type"), "application/xml");
  // A count of one shows that the payload's value was not sent beside a default one.
  EXPECT_EQ(seen[0].get_header_value_count("Content-Type"), 1u);
  // A bare URL: GET with no header of its own.
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_FALSE(seen[1].has_header("Content-Type"));
  EXPECT_FALSE(seen[1].has_header("Accept"));
  EXPECT_EQ(seen[1].body, "");
}

TEST_F(WebhookKind, UnsupportedMethodSendsGetAndShowsItsName) {
  auto ctx = task("hook", "webhook", R"({"url":")" + target_.url() + R"(","method":"HEAD"})");
  run_webhook_task(ctx);
  ASSERT_EQ(target_.seen().size(), 1u);
  EXPECT_EQ(target_.seen()[0].method, "GET");
  // The request went out as GET, yet the log keeps the payload's HEAD.
  EXPECT_NE(log_line().find("ok (webhook HEAD 200, 5 chars)"), std::string::npos) << log_line();
}

TEST_F(WebhookKind, FailuresAndRedirects) {
  target_.answer(500);
  auto ctx = task("hook", "webhook", R"({"url":")" + target_.url() + R"(","method":"POST"})");
  run_webhook_task(ctx);
  EXPECT_EQ(run("status"), "could_not");
  EXPECT_EQ(run("reason"), "webhook POST returned 500");
  EXPECT_EQ(run("delivery_ok"), "0");

  target_.answer(200);
  auto moved = task("moved", "webhook", target_.url("/moved"));
  run_webhook_task(moved);
  EXPECT_EQ(run("reason"), "webhook GET returned 302") << "no redirect is followed";
  // The POST answered 500 and the GET answered 302; following the Location would have made it
  // three.
  EXPECT_EQ(target_.seen().size(), 2u);

  auto empty = task("empty", "webhook", R"({"url":""})");
  run_webhook_task(empty);
  EXPECT_EQ(run("status"), "could_not");
  EXPECT_EQ(run("reason"), "webhook payload carries no url");
  // The early return for an empty URL comes before log_meta is set, while the run's own meta is
  // already filled in.
  EXPECT_EQ(log_meta(), "NULL");
  EXPECT_EQ(run("meta"), R"({"webhook":true})");
  EXPECT_NE(log_line().find("): webhook: empty URL"), std::string::npos);

  // Expects nothing to listen on port 1, so the connection fails without any HTTP status.
  auto refused = task("refused", "webhook", "http://127.0.0.1:1/x");
  run_webhook_task(refused);
  // rfind from position 0 tests for a prefix; the rest of the reason is the HTTP client's own text
  // and may vary.
  EXPECT_EQ(run("reason").rfind("webhook failed: ", 0), 0u);
  EXPECT_EQ(run("delivery_ok"), "0");
}

TEST_F(WebhookKind, DebugLineMasksHeaderValues) {
  testing::EnvGuard env;
  env.set("DEBUG", "1");
  auto ctx = task("hook", "webhook",
                  R"({"url":")" + target_.url() + R"(","headers":{"Authorization":"Bearer sk-live-9"}})");
  ::testing::internal::CaptureStderr();
  run_webhook_task(ctx);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[scheduler] webhook: "), std::string::npos) << err;
  EXPECT_EQ(err.find("sk-live-9"), std::string::npos) << err;
  // Masking touches the debug line alone: the target still receives the real header value.
  EXPECT_EQ(target_.seen().at(0).get_header_value("Authorization"), "Bearer sk-live-9");
}

}  // namespace
}  // namespace orv::scheduler
