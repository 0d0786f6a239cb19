// The workflow step's tool call against the stdio fixture server through a
// real pool in a temporary project: the duplicate hold, the daemon road
// without a worker, the phone gate and orv's own server name.
#include "workflow_run/tool_step.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "connection_pool/pool.h"
#include "db/servers.h"
#include "support/core_project.h"
#include "support/sql_fixture.h"
#include "util/json_instances.h"

namespace orv {
namespace {

using json = nlohmann::json;

const std::string kFixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";

// The step against the fixture server registered as "mail", noting every
// call it receives in a file.
class CallStepTest : public orv::testing::CoreProjectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreProjectTest::SetUp());
    calls_ = dir_.path() / "calls.jsonl";
    env_.set("ORV_FIXTURE_CALL_LOG", calls_.c_str());
    env_.set("ORV_CONVERSATION_SCOPE", nullptr);
    ASSERT_TRUE(db_->upsert_server(
        "mail", db::MCPConnectionType(db::MCPConnectionType::STDIO{"node", {kFixture, "--routing-tools"}}),
        std::nullopt));
    pool_ = connection_pool::ConnectionPool::new_(db_);
  }
  // The step as the runner and the group runner call it.
  auto step(std::string_view server, std::string_view tool, json arguments) {
    return workflow::call_step_tool(*db_, *pool_, server, tool, std::move(arguments), dir_.path());
  }
  int calls_received() {
    std::ifstream in(calls_);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  std::filesystem::path calls_;
  connection_pool::ConnectionPoolPtr pool_;
};

TEST_F(CallStepTest, RepeatedMutationGivesTheSkipResultWithoutReachingTheServer) {
  auto first = step("mail", "send_email", json{{"to", "a"}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->result["content"][0]["text"], "sent to a");
  ::testing::internal::CaptureStderr();
  auto second = step("mail", "send_email", json{{"to", "a"}});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(second) << second.error();
  const json skip = {{"content",
                      json::array({{{"type", "text"},
                                    {"text", "(Skipped: mail::send_email was already executed moments ago — "
                                             "duplicate suppressed by the idempotency guard.)"}}})}};
  EXPECT_EQ(second->result, skip);
  EXPECT_LT(second->elapsed_ms, 1000u);
  EXPECT_EQ(calls_received(), 1);
}

TEST_F(CallStepTest, DaemonServerWithoutWorkerGoesThroughThePoolSilently) {
  ASSERT_TRUE(db_->with([](sqlite::Connection& c) {
    return c.execute("UPDATE mcp_servers SET lifecycle_type = 'daemon_stdio' WHERE name = 'mail'");
  }));
  env_.set("DEBUG", "1");
  ::testing::internal::CaptureStderr();
  auto result = step("mail", "get_cpu_info", json::object());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error();
  EXPECT_NE(result->result.dump().find("Fixture CPU"), std::string::npos);
  EXPECT_EQ(err.find("orker"), std::string::npos) << err;
  EXPECT_EQ(calls_received(), 1);
}

TEST_F(CallStepTest, GateRefusalIsTheStepError) {
  env_.set("ORV_CONVERSATION_SCOPE", "workbench:channel:relay");
  env_.set("ORV_PHONE_GATE_URL", nullptr);
  auto result = step("mail", "send_email", json{{"to", "a"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Phone security: this computer could not check the request with your phone settings, so it was not "
            "run. Do not retry.");
  EXPECT_EQ(calls_received(), 0);
}

TEST_F(CallStepTest, OwnServerNameGoesToThePoolLikeAnyOther) {
  auto result = step("orv-core", "qc_memory_search", json::object());
  ASSERT_FALSE(result);
  // The pool's answer for a name it does not know, not the in-process tools.
  EXPECT_NE(result.error().find("Server not found: orv-core"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace orv
