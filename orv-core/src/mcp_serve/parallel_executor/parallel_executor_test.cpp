// The parallel executor against the fixture MCP server over stdio, through
// the pool: order of results, failures kept per call, the phone gate, the
// output paths and the duplicate hold before every call, the debug lines.
#include "parallel_executor/parallel_executor.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connection_pool/pool.h"
#include "db/servers.h"
#include "support/core_project.h"
#include "support/sql_fixture.h"

namespace orv::parallel_executor {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
namespace fs = std::filesystem;

const std::string kFixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";

// Every test begins with CoreProjectTest's project database, one stdio server registered under
// "fixture", and a pool over that same database. The rows session_calls() counts are therefore
// those of the test's own calls.
class ParallelExecutorTest : public orv::testing::CoreProjectTest {
 protected:
  void SetUp() override {
    // A failed ASSERT in the base SetUp only returns from that function. The wrapper ends this one
    // too, so db_ is not used after a failed start.
    ASSERT_NO_FATAL_FAILURE(CoreProjectTest::SetUp());
    // A scope inherited from the surrounding environment could bring the phone gate into these
    // calls, so it is cleared here and the gate test sets its own.
    env_.set("ORV_CONVERSATION_SCOPE", nullptr);
    ASSERT_TRUE(db_->upsert_server("fixture", db::MCPConnectionType(db::MCPConnectionType::STDIO{"node", {kFixture}}),
                                   std::nullopt));
    pool_ = connection_pool::ConnectionPool::new_(db_);
  }
  // The executor is new for each run but the pool is not, so a connection opened by one run is
  // there for the next.
  std::vector<ToolResult> run(std::vector<ToolCall> calls) {
    return ParallelExecutor(*pool_).execute_parallel(std::move(calls));
  }
  // The count comes back as text, which is why the tests compare it with "2" or "16" and not with
  // numbers.
  std::string session_calls() { return orv::testing::one(*db_, "SELECT count(*) FROM mcp_session_calls"); }
  connection_pool::ConnectionPoolPtr pool_;
};

TEST_F(ParallelExecutorTest, ResultsStandInCallOrderWhenTheFirstIsSlowest) {
  // Warm the pool so the timing below is the calls' own.
  ASSERT_TRUE(run({{"fixture", "echo", {{"text", "warm"}}, 5}}).at(0).success);
  const auto started = std::chrono::steady_clock::now();
  // The slow call stands first and the quick one has the higher priority. Results ordered by
  // completion or by priority would put the echo at index 0 and fail the name check below.
  auto results = run({{"fixture", "sleep", {{"ms", 800}}, 5}, {"fixture", "echo", {{"text", "hi"}}, 8}});
  const auto wall = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].tool_name, "sleep");
  EXPECT_TRUE(results[0].success) << results[0].error.value_or("");
  EXPECT_EQ(results[0].result["content"][0]["text"], "slept");
  EXPECT_FALSE(results[0].error);
  EXPECT_GE(results[0].duration, 800ms);
  EXPECT_EQ(results[1].server_name, "fixture");
  EXPECT_EQ(results[1].result["content"][0]["text"], "Echo: hi");
  // The echo did not wait for the sleep.
  EXPECT_LT(results[1].duration, 800ms);
  EXPECT_LT(wall, 1600ms);
}

TEST_F(ParallelExecutorTest, IdenticalCallsRunTwice) {
  // Both calls reach the server because echo is not subject to the duplicate hold, unlike
  // send_email further down. Each leaves its own row, hence the count of 2.
  auto results = run({{"fixture", "echo", {{"text", "same"}}, 5}, {"fixture", "echo", {{"text", "same"}}, 5}});
  ASSERT_EQ(results.size(), 2u);
  for (const auto& r : results) EXPECT_EQ(r.result["content"][0]["text"], "Echo: same");
  EXPECT_EQ(session_calls(), "2");
}

TEST_F(ParallelExecutorTest, EveryFailureStaysInItsOwnResult) {
  // One result per call also holds for no calls: an empty list gives an empty result and no error.
  EXPECT_TRUE(run({}).empty());
  // Three different failures: a server that is not registered, a registered server without the
  // tool, and an empty server name. The first and third end while connecting, the second gets past
  // that and its error names the tool.
  auto results = run({{"nosuch", "echo", json::object(), 5},
                      {"fixture", "not_a_tool", json::object(), 5},
                      {"", "tool", json::object(), 5}});
  ASSERT_EQ(results.size(), 3u);
  for (const auto& r : results) {
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.result.is_null());
    ASSERT_TRUE(r.error);
    // A call that fails in the normal way still has a measured duration; zero is kept for a call
    // whose thread failed.
    EXPECT_GT(r.duration, 0ns);
  }
  EXPECT_TRUE(results[0].error->starts_with("Connection failed: ")) << *results[0].error;
  EXPECT_NE(results[1].error->find("not_a_tool"), std::string::npos) << *results[1].error;
  EXPECT_FALSE(results[1].error->starts_with("Connection failed")) << *results[1].error;
  EXPECT_TRUE(results[2].error->starts_with("Connection failed: ")) << *results[2].error;
}

TEST_F(ParallelExecutorTest, SixteenCallsToOneServerEndWithinTheCallLimit) {
  std::vector<ToolCall> calls;
  // The sleeps run from 300 to 315 ms, so no two calls have the same arguments. One after another
  // they would take 16 * 300 + 120 = 4920 ms.
  for (int i = 0; i < 16; ++i) calls.push_back({"fixture", "sleep", {{"ms", 300 + i}}, 5});
  const auto started = std::chrono::steady_clock::now();
  auto results = run(std::move(calls));
  const auto wall = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(results.size(), 16u);
  for (const auto& r : results) EXPECT_TRUE(r.success) << r.error.value_or("");
  // One stdio request is bounded by 30 seconds; sixteen at once end well
  // within one such limit, far below their 5 s sequential sum.
  EXPECT_LT(wall, 30s);
  // 4 s is less than the 4.92 s the sleeps need in sequence, so a run without overlap cannot meet
  // it.
  EXPECT_LT(wall, 4s);
  EXPECT_EQ(session_calls(), "16");
}

TEST_F(ParallelExecutorTest, PhoneGateRefusalIsAFailedResultAndReachesNoServer) {
  // The scope puts the call under the phone gate, and with neither URL nor token the gate cannot
  // ask for a decision. It then refuses instead of letting the call through.
  env_.set("ORV_CONVERSATION_SCOPE", "workbench:channel:relay");
  env_.set("ORV_PHONE_GATE_URL", nullptr);
  env_.set("ORV_PHONE_GATE_TOKEN", nullptr);
  auto results = run({{"fixture", "echo", {{"text", "x"}}, 5}});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].success);
  EXPECT_TRUE(results[0].result.is_null());
  EXPECT_EQ(results[0].error,
            "Phone security: this computer could not check the request with your phone settings, so it was not "
            "run. Do not retry.");
  EXPECT_EQ(session_calls(), "0");
  // Zero session calls shows that no call was recorded; the missing pool entry shows that not even
  // a connection was opened, so the refusal came first.
  EXPECT_FALSE(pool_->contains("fixture"));
}

TEST_F(ParallelExecutorTest, RepeatedMutationIsHeldAsASkippedSuccess) {
  // No server "mail" exists: the first call passes the hold and fails to
  // connect, the repeat is held before any connection is tried.
  auto first = run({{"mail", "send_email", {{"to", "a"}}, 5}});
  ASSERT_EQ(first.size(), 1u);
  // The attempt failed, yet it counts for the hold: the same call below is skipped although no
  // server ever received the first.
  EXPECT_TRUE(first[0].error && first[0].error->starts_with("Connection failed: "));
  auto again = run({{"mail", "send_email", {{"to", "a"}}, 5}, {"mail", "send_email", {{"to", "b"}}, 5}});
  ASSERT_EQ(again.size(), 2u);
  EXPECT_TRUE(again[0].success);
  EXPECT_FALSE(again[0].error);
  // The skip answer has the shape of a tool's own answer, a content array with one text item, so
  // whoever reads results needs no special case for it.
  EXPECT_EQ(again[0].result,
            json({{"content",
                   json::array({{{"type", "text"},
                                 {"text", "(Skipped: mail::send_email was already executed moments ago — duplicate "
                                          "suppressed by the idempotency guard.)"}}})}}));
  // Other arguments are another call.
  EXPECT_FALSE(again[1].success);

  // Two identical changes in one list: whichever checks first goes on (and
  // fails to connect), the other is held.
  auto pair = run({{"mail", "send_email", {{"to", "c"}}, 5}, {"mail", "send_email", {{"to", "c"}}, 5}});
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_NE(pair[0].success, pair[1].success);
  // The successful result is the held call and the failed one is the call that went on. If pair[0]
  // succeeded, pair[1] is the one that tried to connect.
  const auto& gone = pair[0].success ? pair[1] : pair[0];
  EXPECT_TRUE(gone.error && gone.error->starts_with("Connection failed: "));
}

TEST_F(ParallelExecutorTest, AFileArgumentTheSchemaDeclaresGetsAPathUnderTheProject) {
  // The fixture logs the calls it receives here, which lets the test read the arguments as they
  // arrived and not as they were passed to run().
  const fs::path log = dir_.path() / "calls.log";
  env_.set("ORV_FIXTURE_ARGS", "--routing-tools");
  env_.set("ORV_FIXTURE_CALL_LOG", log.c_str());
  // No discovery runs in this test, so the tool's schema is put into the catalogue by hand. The
  // SELECT takes the server id from the row SetUp registered.
  orv::testing::exec(*db_,
                     "INSERT INTO tools (server_id, name, input_schema) SELECT id, 'show_args', "
                     "'{\"type\":\"object\",\"properties\":{\"filePath\":{\"type\":\"string\"}}}' "
                     "FROM mcp_servers WHERE name = 'fixture'");
  // The call goes out with empty arguments, so a filePath found in the log was added on the way to
  // the server.
  auto results = run({{"fixture", "show_args", json::object(), 5}});
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].success) << results[0].error.value_or("");
  std::ifstream in(log);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  const json sent = json::parse(line)["arguments"];
  ASSERT_TRUE(sent.contains("filePath")) << sent.dump();
  // The closing "/" matters: without it a sibling directory that shares the prefix, such as p10
  // beside p1, would pass as well.
  EXPECT_TRUE(sent["filePath"].get<std::string>().starts_with(dir_.path().string() + "/")) << sent.dump();
}

TEST_F(ParallelExecutorTest, DebugLinesOnlyWithDebugSet) {
  ::testing::internal::CaptureStderr();
  // The call fails, and even then nothing is written while DEBUG is not set.
  run({{"nosuch", "echo", json::object(), 5}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // "0" shows that being set is what counts, not the value.
  env_.set("DEBUG", "0");
  ::testing::internal::CaptureStderr();
  // Priority 8 differs from the default 5, so the debug line must show the call's own value.
  run({{"fixture", "echo", {{"text", "d"}}, 8}});
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("🚀 Executing 1 tools in parallel\n"), std::string::npos) << err;
  EXPECT_NE(err.find("  🔧 Executing fixture:echo (priority: 8)\n"), std::string::npos) << err;
  EXPECT_NE(err.find("  ✅ fixture:echo completed\n"), std::string::npos) << err;
}

TEST(BranchFailure, LabelSplitsAtItsFirstColon) {
  // "a:b:c" keeps its second colon in the tool, "abc" becomes a server with an empty tool, and
  // ":t" a tool with an empty server.
  const struct {
    const char* label;
    const char* server;
    const char* tool;
  } cases[] = {{"a:b", "a", "b"}, {"a:b:c", "a", "b:c"}, {"abc", "abc", ""}, {":t", "", "t"}};
  for (const auto& c : cases) {
    auto r = branch_failure(c.label, "crashed");
    EXPECT_EQ(r.server_name, c.server);
    EXPECT_EQ(r.tool_name, c.tool);
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.result.is_null());
    EXPECT_EQ(r.error, "branch thread failed: crashed");
    EXPECT_EQ(r.duration, std::chrono::nanoseconds{0});
  }
}

}  // namespace
}  // namespace orv::parallel_executor
