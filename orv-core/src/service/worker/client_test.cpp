// The worker client against a stand-in worker on a temporary
// .orv/worker.sock that answers fixed reply lines.
#include "worker/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "support/worker_standin.h"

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

}  // namespace
}  // namespace orv::worker
