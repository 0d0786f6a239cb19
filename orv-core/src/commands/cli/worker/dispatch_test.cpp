// The worker's dispatcher behind its real line server, on a socket in a
// temporary project with a real core file.
#include "cli/worker/dispatch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "cli/worker/command_set.h"
#include "cli/worker/replies.h"
#include "connection_pool/pool.h"
#include "support/foreign_peer.h"
#include "support/brain_project.h"
#include "support/live_process.h"
#include "support/core_project.h"
#include "support/socket_io.h"
#include "util/json_instances.h"

namespace orv::worker {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The caller owns the returned descriptor; a failed connect closes it and gives -1. `addr` starts
// zeroed and the copy stops one byte short of the field, so the path keeps its terminating NUL.
int connect_to(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Serves the real socket on a second thread while the test body plays the client, so whatever the
// loop uses must stay in place until TearDown has joined it.
class WorkerDispatch : public testing::CoreProjectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreProjectTest::SetUp());
    // The timeout tests expect exact limits, so a value inherited from the caller's environment
    // must not reach them.
    env_.set("ORV_BRAIN_MAX_DEADLINE_MS", nullptr);
    ctx_ = std::make_shared<const WorkerContext>(
        WorkerContext{dir_.path(), db_, connection_pool::ConnectionPool::new_(db_)});
    // Bound before the loop thread exists: a failure here ends the set-up with nothing to join.
    auto listener = line_server::Listener::bind(sock());
    ASSERT_TRUE(listener) << listener.error().chain();
    // The loop takes the listener by reference, so it is moved to its final place first.
    listener_.emplace(std::move(*listener));
    loop_ = std::thread([this] { line_server::accept_loop(*listener_, worker_service(ctx_)); });
  }
  void TearDown() override {
    // A set-up that failed before this point started no loop, and joining a thread that never ran
    // would throw.
    if (!listener_) return;
    listener_->stop();
    loop_.join();
    // The end of the loop does not mean that the connections it handed to other threads are done.
    // They are given up to 10 s, polled every 10 ms, to finish before the fixture's state goes.
    auto deadline = Clock::now() + 10s;
    while (line_server::open_connections() > 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
  }
  fs::path sock() const { return dir_.path() / ".orv" / "worker.sock"; }

  // Sends `bytes`, ends the stream and reads until the worker closes; nothing when it stays
  // open past `wait`.
  std::optional<std::string> talk(std::string_view bytes, std::chrono::milliseconds wait = 10s) {
    const int fd = connect_to(sock());
    // ASSERT_GE cannot be used in a function that returns a value, hence the check and the
    // separate return.
    EXPECT_GE(fd, 0);
    if (fd < 0) return std::nullopt;
    // Only the sending side is shut afterwards, so the reply can still arrive.
    testing::send_all(fd, bytes);
    ::shutdown(fd, SHUT_WR);
    auto got = testing::read_to_close(fd, wait);
    ::close(fd);
    return got;
  }

  WorkerContextPtr ctx_;
  std::optional<line_server::Listener> listener_;
  std::thread loop_;
};

TEST_F(WorkerDispatch, AnswersEachLineByItsForm) {
  struct Case {
    const char* line;
    const char* reply;
  };
  // Replies are compared byte for byte, which also fixes the key order and the single closing line
  // feed. The version text is part of that: a change to it must be made here too.
  const Case cases[] = {
      {"{\"cmd\":\"PING\"}\n", "{\"code\":1,\"error\":\"unknown command: PING\",\"ok\":false}\n"},
      // Not an object, or no string "cmd": the empty verb.
      {"[1,2]\n", "{\"code\":1,\"error\":\"unknown command: \",\"ok\":false}\n"},
      {"42\n", "{\"code\":1,\"error\":\"unknown command: \",\"ok\":false}\n"},
      {"{\"cmd\":7,\"args\":{}}\n", "{\"code\":1,\"error\":\"unknown command: \",\"ok\":false}\n"},
      // White space around the line is no part of it; the end of the
      // stream ends a line as well as a line feed.
      {"  {\"cmd\":\"version\"} \r\n",
       "{\"code\":0,\"ok\":true,\"stderr\":\"\",\"stdout\":\"orv-core v0.6.62\"}\n"},
      {"{\"cmd\":\"version\"}",
       "{\"code\":0,\"ok\":true,\"stderr\":\"\",\"stdout\":\"orv-core v0.6.62\"}\n"},
      // A second line is never read: the first one's reply, then the close.
      {"{\"cmd\":\"version\"}\n{\"cmd\":\"PING\"}\n",
       "{\"code\":0,\"ok\":true,\"stderr\":\"\",\"stdout\":\"orv-core v0.6.62\"}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(talk(c.line), c.reply) << c.line;

  // Checked field by field, since the "build" object depends on the binary under test.
  auto pong = talk("{\"cmd\":\"ping\"}\n");
  ASSERT_TRUE(pong);
  const json reply = json::parse(*pong);
  EXPECT_EQ(reply["stdout"], "pong");
  EXPECT_EQ(reply["code"], 0);
  EXPECT_TRUE(reply["build"].is_object());
}

// Three ways to fail the parse: a blank line, an object cut short and plain text.
TEST_F(WorkerDispatch, LineThatIsNoJsonGetsTheInvalidJsonReplyOnly) {
  for (const char* line : {"\n", "{\"cmd\":\n", "not json\n"}) {
    auto got = talk(line);
    ASSERT_TRUE(got) << line;
    ASSERT_TRUE(got->ends_with("\n")) << *got;
    ASSERT_EQ(std::count(got->begin(), got->end(), '\n'), 1) << *got;
    const json reply = json::parse(*got);
    EXPECT_EQ(reply.size(), 3u) << *got;  // no "stdout", no "stderr"
    EXPECT_EQ(reply["code"], 1);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_TRUE(reply["error"].get<std::string>().starts_with("invalid JSON: ")) << *got;
    // Parsing loses the order of the members, so the raw prefix is compared as well.
    EXPECT_TRUE(got->starts_with("{\"code\":1,\"error\":\"invalid JSON: ")) << *got;
  }
}

TEST_F(WorkerDispatch, SilentClientIsClosedAfterFiveSecondsUnanswered) {
  const int fd = connect_to(sock());
  ASSERT_GE(fd, 0);
  // The clock starts after the connect, when the worker's five seconds may already be running; the
  // lower bound of 4.9 s allows for that.
  const auto start = Clock::now();
  auto got = testing::read_to_close(fd, 8s);
  const auto waited = Clock::now() - start;
  ::close(fd);
  ASSERT_TRUE(got) << "still open after 8 s";
  // An empty string means closed without a byte, whereas nothing at all would mean still open.
  EXPECT_EQ(*got, "");
  EXPECT_GE(waited, 4900ms);
  EXPECT_LT(waited, 6500ms);
}

TEST_F(WorkerDispatch, LineOverSixteenMebibytesIsClosedUnanswered) {
  const int fd = connect_to(sock());
  ASSERT_GE(fd, 0);
  // 16 << 20 is 16777216, so this sends 16777217 bytes with no line feed, one over the limit. The
  // sender has its own thread because a send this large can block while this thread waits for the
  // close.
  std::thread writer([fd] {
    testing::send_all(fd, std::string((16u << 20) + 1, 'x'));
    ::shutdown(fd, SHUT_WR);
  });
  auto got = testing::read_to_close(fd, 10s);
  // Joined before the close, so the writer never uses a descriptor that is gone or has been given
  // to something else.
  writer.join();
  ::close(fd);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "");
}

TEST_F(WorkerDispatch, UnreadableLineIsLoggedOnlyUnderDebug) {
  ::testing::internal::CaptureStderr();
  // Both requests carry the same invalid byte, and the capture spans both. The exact match below
  // therefore shows that the first one, sent without DEBUG, logged nothing. It also shows that
  // DEBUG is looked up while the worker runs, not just at its start.
  EXPECT_EQ(talk("{\"cmd\":\"\xff\"}\n"), "");
  env_.set("DEBUG", "1");
  EXPECT_EQ(talk("{\"cmd\":\"\xff\"}\n"), "");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[qo worker] connection error: stream did not contain valid UTF-8\n");
}

TEST_F(WorkerDispatch, BrainPastItsDeadlineGetsTheTimeoutReply) {
  ::testing::internal::CaptureStderr();
  const auto start = Clock::now();
  // The limit is the request's own timeout plus 500 ms: 200 + 500 gives the 700 ms named in the
  // reply.
  auto got = talk(R"({"cmd":"brain","args":{"query":"__orv_deadline_probe__","timeout_ms":200}})"
                  "\n");
  const auto waited = Clock::now() - start;
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got,
            "{\"code\":124,\"error\":\"worker dispatch timeout after 700ms (cmd=brain, server=-, "
            "tool=-)\",\"ok\":false,\"stderr\":\"worker dispatch timeout\",\"stdout\":\"\"}\n");
  EXPECT_GE(waited, 690ms);
  EXPECT_LT(waited, 3000ms);
  // The measured time in this line varies, so the text before and after it is matched separately.
  EXPECT_NE(err.find("[qo worker] DISPATCH TIMEOUT cmd=brain server=- tool=- after "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("ms (deadline=700ms) \u2014 aborting\n"), std::string::npos) << err;
  EXPECT_NE(err.find(" src=worker total_ms="), std::string::npos) << err;
  EXPECT_NE(err.find(" cancelled=true reason=deadline\n"), std::string::npos) << err;
}

TEST_F(WorkerDispatch, TimedOutRequestNamesItsServerAndTool) {
  // Only "tool" drops a pooled connection; the names still show.
  ::testing::internal::CaptureStderr();
  // A timeout of 0 does not mean unlimited: 0 + 500 gives a limit of 500 ms.
  auto got = talk(R"({"cmd":"brain","args":{"query":"__orv_deadline_probe__","timeout_ms":0,)"
                  R"("server":"weather","tool":"forecast"}})"
                  "\n");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got,
            "{\"code\":124,\"error\":\"worker dispatch timeout after 500ms (cmd=brain, "
            "server=weather, tool=forecast)\",\"ok\":false,\"stderr\":\"worker dispatch "
            "timeout\",\"stdout\":\"\"}\n");
  EXPECT_NE(err.find("DISPATCH TIMEOUT cmd=brain server=weather tool=forecast after "),
            std::string::npos)
      << err;
}

TEST_F(WorkerDispatch, ClientOfAnotherUidIsClosedWithoutReply) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // Without this, file permissions could stop the other user at the connect, and the worker's own
  // uid check would not be reached.
  testing::open_to_everyone(dir_.path(), sock());
  ::testing::internal::CaptureStderr();
  static constexpr char kRequest[] = "{\"cmd\":\"ping\"}\n";
  EXPECT_TRUE(testing::closed_unanswered_for_other_user(sock(), kRequest));
  // The same request from the owner is still served, so a refusal ends one connection and not the
  // loop.
  auto owner = talk(kRequest);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(owner);
  EXPECT_TRUE(owner->find("\"stdout\":\"pong\"") != std::string::npos) << *owner;
  EXPECT_NE(err.find("[qo worker] refused a connection from uid 65534"), std::string::npos) << err;
}

// A `tool` request past its limit drops its server's pooled connection
// before the timeout reply, so the next call starts a fresh child.
class WorkerDispatchTool : public testing::BrainProjectTest {
 protected:
  // No socket or loop here: the tests call the dispatcher directly. The context shares the
  // fixture's pool, so a test can look into it between calls.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BrainProjectTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(add_fixture_server("weather", {}));
    ctx_ = std::make_shared<const WorkerContext>(WorkerContext{dir_.path(), db_, pool_});
  }
  // Passes `limit` straight to answer_request, in place of the one dispatch_line would take from
  // the request.
  json tool(std::string_view name, const json& arguments, std::chrono::milliseconds limit) {
    const json request{{"cmd", "tool"},
                       {"args", {{"server", "weather"}, {"tool", name}, {"arguments", arguments}}}};
    return answer_request(request, ctx_, limit);
  }
  WorkerContextPtr ctx_;
};

TEST_F(WorkerDispatchTool, TimedOutToolCallDropsItsPooledConnection) {
  // A first call under a generous limit starts the child and leaves its connection in the pool,
  // giving the timeout something to drop.
  ASSERT_EQ(tool("echo", {{"text", "warm"}}, 30s)["code"], 0);
  ASSERT_TRUE(pool_->contains("weather"));
  const auto warm = testing::live_children(testing::kFixtureServer);
  ASSERT_EQ(warm.size(), 1u);

  ::testing::internal::CaptureStderr();
  const auto abandoned = Clock::now();
  // The tool sleeps 1500 ms against a limit of 300 ms, so the abandoned call goes on for about
  // 1200 ms after the reply.
  const json reply = tool("sleep", {{"ms", 1500}}, 300ms);
  // Read straight after the reply, as the drop has to come before it.
  const bool pooled_after = pool_->contains("weather");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(reply_line(reply),
            "{\"code\":124,\"error\":\"worker dispatch timeout after 300ms (cmd=tool, "
            "server=weather, tool=sleep)\",\"ok\":false,\"stderr\":\"worker dispatch "
            "timeout\",\"stdout\":\"\"}\n");
  EXPECT_FALSE(pooled_after);
  EXPECT_NE(err.find("[qo worker] DISPATCH TIMEOUT cmd=tool server=weather tool=sleep after "),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("[brain-diag]"), std::string::npos) << err;

  ASSERT_EQ(tool("echo", {{"text", "again"}}, 30s)["code"], 0);
  auto now = testing::live_children(testing::kFixtureServer);
  // The old child may still be busy with its sleep, so a count would prove little; a pid left
  // after removing the old ones must be a new child.
  for (int pid : warm) now.erase(pid);
  EXPECT_FALSE(now.empty()) << "the call after the timeout reused the dropped child";
  // Once the abandoned call has ended, its connection is not put back in
  // place of the fresh one: the next call is served by the fresh child and
  // the dropped one goes away.
  std::this_thread::sleep_until(abandoned + 2500ms);
  // 2500 ms after the abandoned call began, its 1500 ms sleep is over with a second to spare, so a
  // connection wrongly put back would show by now.
  ASSERT_EQ(tool("echo", {{"text", "later"}}, 30s)["code"], 0);
  bool old_gone = false;
  // The exit of the old child is not immediate: up to 100 looks, 50 ms apart, give it about 5 s.
  for (int i = 0; i < 100 && !old_gone; ++i) {
    const auto live = testing::live_children(testing::kFixtureServer);
    old_gone = std::none_of(warm.begin(), warm.end(), [&](int pid) { return live.contains(pid); });
    if (!old_gone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(old_gone) << "the abandoned call put its connection back in the pool";
}

}  // namespace
}  // namespace orv::worker
