// The worker client against a stand-in worker on a temporary
// .orv/worker.sock that answers fixed reply lines.
#include "worker/client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <cstring>

#include "support/temp_dir.h"
#include "support/worker_standin.h"
#include "util/fd.h"

namespace orv::worker {
namespace {

using namespace std::chrono_literals;

using testing::StandInWorker;

class WorkerClientTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir_.path() / ".orv"); }
  testing::TempDir dir_;
};

TEST_F(WorkerClientTest, RepliesAreParsed) {
  struct Case {
    std::string reply;
    std::string out;
    std::string err;
    int code;
  };
  const Case cases[] = {
      {R"({"stdout":"{\"content\":[]}","stderr":"","code":0})"
       "\n",
       R"({"content":[]})", "", 0},
      {R"({"stdout":"plain words","code":0})"
       "\n",
       "plain words", "", 0},
      {R"({"stderr":"tool exploded","code":1})"
       "\n",
       "", "tool exploded", 1},
      // The line ends at its line feed; what follows is not read.
      {R"({"stdout":"a","code":0})"
       "\n{\"junk\"",
       "a", "", 0},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(worker_socket_path(dir_.path()));
    StandInWorker worker(dir_.path(), c.reply);
    auto reply = send_request(dir_.path(), R"({"cmd":"tool"})", 5s);
    ASSERT_TRUE(reply) << reply.error().chain() << " for " << c.reply;
    EXPECT_EQ(reply->stdout_text, c.out);
    EXPECT_EQ(reply->stderr_text, c.err);
    EXPECT_EQ(reply->code, c.code);
    // One line: the line break added once.
    EXPECT_EQ(worker.request(), "{\"cmd\":\"tool\"}\n");
  }
}

TEST(WorkerReplyCode, IntegersKeepTheirLow32BitsAndEverythingElseIsOne) {
  struct Case {
    const char* line;
    int code;
  };
  const Case cases[] = {
      {R"({"stdout":"only"})", 1},
      {R"({"code":0})", 0},
      {R"({"code":-2})", -2},
      {R"({"code":2.0})", 1},
      {R"({"code":"2"})", 1},
      {R"({"code":null})", 1},
      {R"({"code":1099511627779})", 3},            // 2^40 + 3
      {R"({"code":2147483648})", -2147483647 - 1},  // 2^31
      {R"({"code":4294967295})", -1},
      {R"({"code":9223372036854775807})", -1},   // largest signed 64-bit
      {R"({"code":9223372036854775808})", 1},    // one above it
      {R"({"code":-9223372036854775808})", 0},   // smallest signed 64-bit
      {R"([1,2])", 1},
  };
  for (const auto& c : cases) {
    auto reply = parse_worker_reply(c.line);
    ASSERT_TRUE(reply) << c.line;
    EXPECT_EQ(reply->code, c.code) << c.line;
  }
  auto only_stdout = parse_worker_reply(R"({"stdout":"only"})");
  EXPECT_EQ(*only_stdout, (WorkerReply{"only", "", 1}));
}

TEST_F(WorkerClientTest, RequestIsTrimmedAndEndsInOneLineFeed) {
  StandInWorker worker(dir_.path(), std::string("{\"code\":0}\n"));
  auto reply = send_request(dir_.path(), " \t{\"cmd\":\"ping\"}  \n\n");
  ASSERT_TRUE(reply) << reply.error().chain();
  EXPECT_EQ(worker.request(), "{\"cmd\":\"ping\"}\n");
}

TEST_F(WorkerClientTest, UnreadableReplyIsAFailureAfterTheRequestLeft) {
  // Not JSON, a line cut off by the worker's end, nothing before the end.
  for (const std::string reply : {"not json\n", "{\"stdout\":\"a", ""}) {
    std::filesystem::remove(worker_socket_path(dir_.path()));
    StandInWorker worker(dir_.path(), reply);
    auto answer = send_request(dir_.path(), "{}\n", 5s);
    ASSERT_FALSE(answer) << reply;
    EXPECT_EQ(answer.error().code(), kWorkerNoAnswer) << reply << ": " << answer.error().chain();
  }
}

TEST_F(WorkerClientTest, NoSocketIsUnreachable) {
  auto answer = send_request(dir_.path(), "{}", 5s);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), kWorkerUnreachable);

  // A socket file nobody listens on any more.
  { StandInWorker gone(dir_.path(), std::string("{}\n")); }
  answer = send_request(dir_.path(), "{}", 5s);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), kWorkerUnreachable);
}

TEST_F(WorkerClientTest, SilentWorkerEndsTheExchangeAtItsLimit) {
  StandInWorker worker(dir_.path(), std::nullopt);
  const auto start = std::chrono::steady_clock::now();
  auto answer = send_request(dir_.path(), "{}", 2s);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), kWorkerNoAnswer);
  EXPECT_EQ(answer.error().message(), "no answer within 2 seconds");
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 4s);
}

// Without a limit of its own the client waits the worker's limit for the
// request plus 5 s: a brain request with a zero budget gets 500 ms.
TEST_F(WorkerClientTest, SilentWorkerEndsTheExchangeAfterTheWorkersOwnLimit) {
  StandInWorker worker(dir_.path(), std::nullopt);
  const auto start = std::chrono::steady_clock::now();
  auto answer = send_request(dir_.path(), R"({"cmd":"brain","args":{"query":"q","timeout_ms":0}})");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), kWorkerNoAnswer);
  EXPECT_EQ(answer.error().message(), "no answer within 5.5 seconds");
  EXPECT_GE(took, 5500ms);
  EXPECT_LT(took, 7s);
}

// A worker whose backlog is full is busy, and the client says so at once
// instead of queueing for room.
TEST_F(WorkerClientTest, FullBacklogFailsAtOnce) {
  const auto path = worker_socket_path(dir_.path());
  const util::Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 0), 0);
  // Never accepted: connect until the queue refuses.
  std::vector<int> queued;
  for (int i = 0; i < 64; ++i) {
    const int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    queued.push_back(c);
    if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) break;
  }
  const auto start = std::chrono::steady_clock::now();
  auto answer = send_request(dir_.path(), R"({"cmd":"ping"})");
  for (int c : queued) ::close(c);
  ASSERT_FALSE(answer);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_EQ(answer.error().code(), kWorkerUnreachable);
  EXPECT_NE(answer.error().chain().find("Resource temporarily unavailable"), std::string::npos)
      << answer.error().chain();
}

}  // namespace
}  // namespace orv::worker
