// The tool-call pipeline against the fixture MCP server over stdio, through
// a real pool and core file: what reaches the server (its call log), the
// session-call row each call leaves, and the steps that stop a call first.
#include "tool_call/pipeline.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "connection_pool/pool.h"
#include "db/servers.h"
#include "support/core_project.h"
#include "support/sql_fixture.h"

namespace orv::tool_call {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using orv::testing::one;

// Sends requests through `call` and checks them from up to three sides: the returned answer or
// failure stage, the log the Node child writes, and the rows of `mcp_session_calls`. Set-up
// registers the server and builds a pool but starts no child; the first call to reach the connect
// step does. Environment values have to be in place before that, as the child takes its log path
// from them. The last test needs neither server nor database and checks `text_tool_result` alone.
const std::string kFixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";

class ToolCallPipeline : public orv::testing::CoreProjectTest {
 protected:
  void SetUp() override {
    // A fatal assertion in the base set-up returns only from that function; the wrapper ends this
    // one too, before `db_` is used.
    ASSERT_NO_FATAL_FAILURE(CoreProjectTest::SetUp());
    // A scope inherited from the shell would make the gate refuse calls, so the gate variables are
    // cleared and tests that want a refusal set the scope themselves.
    env_.set("ORV_CONVERSATION_SCOPE", nullptr);
    env_.set("ORV_PHONE_GATE_URL", nullptr);
    env_.set("ORV_PHONE_GATE_TOKEN", nullptr);
    env_.set("ORV_FIXTURE_CALL_LOG", log_path().c_str());
    ASSERT_TRUE(db_->upsert_server(
        "fixture", db::MCPConnectionType(db::MCPConnectionType::STDIO{"node", {kFixture, "--routing-tools"}}),
        std::nullopt));
    pool_ = connection_pool::ConnectionPool::new_(db_);
  }
  // Lets the pooled child go while the project folder, which holds its log, still exists.
  void TearDown() override { pool_->release_all(); }

  fs::path log_path() const { return dir_.path() / "calls.log"; }

  // The calls that reached the server, one JSON line each.
  std::vector<json> arrived() const {
    // A log not yet created fails to open and gives an empty list, so "no call arrived" and "no
    // child ever ran" look the same here. Read it only after `call` has returned: a half-written
    // line would make the parse throw.
    std::vector<json> lines;
    std::ifstream in(log_path());
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }

  Request request(std::string tool, json arguments) const {
    return Request{"fixture", std::move(tool), std::move(arguments), dir_.path()};
  }
  Road road() { return Road{*pool_, db_.get()}; }

  connection_pool::ConnectionPoolPtr pool_;
};

TEST_F(ToolCallPipeline, AnAnsweredCallReachesTheServerOnceAndLeavesItsSessionRow) {
  auto answer = call(road(), request("echo", {{"text", "hi"}}));
  ASSERT_TRUE(answer) << answer.error().error.chain();
  EXPECT_FALSE(answer->held);
  EXPECT_EQ(answer->value["content"][0]["text"], "Echo: hi");

  ASSERT_EQ(arrived().size(), 1u);
  EXPECT_EQ(arrived()[0], json({{"tool", "echo"}, {"arguments", {{"text", "hi"}}}}));
  // The row keeps a 64-character digest in place of the arguments, and the server name as its
  // session. `one` gives the value as text, hence the quoted count.
  EXPECT_EQ(one(*db_,
                "SELECT count(*) FROM mcp_session_calls WHERE session_id = 'fixture' AND tool_name = 'echo' AND "
                "response_status = 'ok' AND length(arguments) = 64 AND error_message IS NULL"),
            "1");
  // Counted again without the filter, so a second row with another tool or status would show.
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM mcp_session_calls"), "1");
  // The stdio client went back: the pool holds the one child.
  EXPECT_TRUE(pool_->contains("fixture"));
}

TEST_F(ToolCallPipeline, ACallThePhoneGateRefusesReachesNoServer) {
  // With a scope set but no gate URL or token, the settings cannot be asked for, and the gate
  // refuses instead of letting the call through.
  env_.set("ORV_CONVERSATION_SCOPE", "workbench:channel:relay");
  auto answer = call(road(), request("echo", {{"text", "hi"}}));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().stage, Stage::Gate);
  EXPECT_EQ(answer.error().error.message(),
            "Phone security: this computer could not check the request with your phone settings, so it was not "
            "run. Do not retry.");
  EXPECT_TRUE(arrived().empty());
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM mcp_session_calls"), "0");
  // The gate comes before the connect step, so a refused call does not even start the child.
  EXPECT_FALSE(pool_->contains("fixture"));
}

TEST_F(ToolCallPipeline, AClearanceServesOnlyTheCallItWasGivenFor) {
  auto gate = check_gate("fixture", "echo", R"({"text":"hi"})");
  ASSERT_TRUE(std::holds_alternative<Clearance>(gate));
  const Clearance& cleared = std::get<Clearance>(gate);

  // This call differs from the cleared one in both tool and arguments. It must fail at the gate
  // although no scope is set, so a clearance that does not match is an error and not simply
  // ignored.
  auto other = call(road(), request("show_args", json::object()), cleared);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().stage, Stage::Gate);
  EXPECT_TRUE(arrived().empty());

  auto same = call(road(), request("echo", {{"text", "hi"}}), cleared);
  ASSERT_TRUE(same) << same.error().error.chain();
  EXPECT_EQ(arrived().size(), 1u);

  env_.set("ORV_CONVERSATION_SCOPE", "workbench:channel:relay");
  EXPECT_TRUE(std::holds_alternative<std::string>(check_gate("fixture", "echo", "{}")));
}

TEST_F(ToolCallPipeline, ARepeatedMutationIsHeldBeforeTheServerAndAMissingServerFailsToConnect) {
  const json mail = {{"to", "a@example.org"}};
  auto first = call(road(), request("send_email", mail));
  ASSERT_TRUE(first) << first.error().error.chain();
  auto again = call(road(), request("send_email", mail));
  ASSERT_TRUE(again) << again.error().error.chain();
  // A held call comes back as a success with `held` set and a text in the usual content shape, so
  // callers must look at the flag to know that nothing ran.
  EXPECT_TRUE(again->held);
  EXPECT_EQ(again->value["content"][0]["text"],
            "(Skipped: fixture::send_email was already executed moments ago — duplicate suppressed by the "
            "idempotency guard.)");
  EXPECT_EQ(arrived().size(), 1u);
  // The held call leaves no row either; the one counted belongs to the first send.
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM mcp_session_calls"), "1");

  auto missing = call(road(), Request{"nosuch", "echo", json::object(), dir_.path()});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().stage, Stage::Connect);
}

TEST_F(ToolCallPipeline, ACallersOwnLimitCancelsALateAnswerAndItsOwnHoldSkipsTheRoadsHold) {
  Request late = request("sleep", {{"ms", 5000}});
  // The bound below sits between two times: the 300 ms limit plus the child's start has to fit
  // under 3 s, while waiting out the full 5000 ms sleep would break it.
  late.limit = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  auto answer = call(road(), std::move(late));
  ASSERT_FALSE(answer);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(answer.error().stage, Stage::Call);
  EXPECT_TRUE(answer.error().error.message().starts_with("Tool sleep timed out after ")) << answer.error().error.message();
  // The child stays and answers the next call.
  auto next = call(road(), request("echo", {{"text", "hi"}}));
  ASSERT_TRUE(next) << next.error().error.chain();
  EXPECT_EQ(next->value["content"][0]["text"], "Echo: hi");

  const json mail = {{"to", "b@example.org"}};
  for (int i = 0; i < 2; ++i) {
    // Built anew in each round because the call moves it away. The two sends are equal, so without
    // `skip_hold` the second would come back held.
    Request held_by_caller = request("send_email", mail);
    held_by_caller.skip_hold = true;
    auto sent = call(road(), std::move(held_by_caller));
    ASSERT_TRUE(sent) << sent.error().error.chain();
    EXPECT_FALSE(sent->held);
  }
  // Four arrivals: the sleep, the echo and two mails. The timed-out sleep counts, since it had
  // reached the server before it was cancelled.
  EXPECT_EQ(arrived().size(), 4u);
}

TEST_F(ToolCallPipeline, AFileArgumentTheSchemaDeclaresGetsAPathUnderTheProject) {
  // The pipeline finds the declared `filePath` through this stored row. The request below sends
  // empty arguments, so a path that arrives can only have been added on the way.
  orv::testing::exec(*db_,
                     "INSERT INTO tools (server_id, name, input_schema) SELECT id, 'show_args', "
                     "'{\"type\":\"object\",\"properties\":{\"filePath\":{\"type\":\"string\"}}}' "
                     "FROM mcp_servers WHERE name = 'fixture'");
  auto answer = call(road(), request("show_args", json::object()));
  ASSERT_TRUE(answer) << answer.error().error.chain();
  ASSERT_EQ(arrived().size(), 1u);
  const json sent = arrived()[0]["arguments"];
  ASSERT_TRUE(sent.contains("filePath")) << sent.dump();
  const std::string path = sent["filePath"].get<std::string>();
  // The added slash keeps a sibling folder from passing: "/tmp/ab/x" starts with "/tmp/a" but not
  // with "/tmp/a/".
  EXPECT_TRUE(path.starts_with(dir_.path().string() + "/")) << path;

  // Without a project folder the arguments go as they are.
  auto bare = call(road(), Request{"fixture", "show_args", json::object(), {}});
  ASSERT_TRUE(bare) << bare.error().error.chain();
  ASSERT_EQ(arrived().size(), 2u);
  EXPECT_EQ(arrived()[1]["arguments"], json::object());
}

TEST_F(ToolCallPipeline, ADaemonServerWithoutAWorkerIsCalledOverThePool) {
  // Changes the lifecycle in the stored row after registration; no worker is started for it, so
  // the call has to take the pool and still leave its one row.
  orv::testing::exec(*db_, "UPDATE mcp_servers SET lifecycle_type = 'daemon_stdio' WHERE name = 'fixture'");
  auto answer = call(road(), request("echo", {{"text", "warm"}}));
  ASSERT_TRUE(answer) << answer.error().error.chain();
  EXPECT_EQ(answer->value["content"][0]["text"], "Echo: warm");
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM mcp_session_calls"), "1");
}

TEST(TextToolResult, JsonPassesThroughAndTextIsWrapped) {
  EXPECT_EQ(text_tool_result(R"({"content":[]})"), json::parse(R"({"content":[]})"));
  EXPECT_EQ(text_tool_result("42"), json(42));
  EXPECT_EQ(text_tool_result("The build is green."),
            json::parse(R"({"content":[{"type":"text","text":"The build is green."}]})"));
  // Empty text is not valid JSON, so it is wrapped like any other text instead of failing.
  EXPECT_EQ(text_tool_result(""), json::parse(R"({"content":[{"type":"text","text":""}]})"));
  // The whole text has to parse: a valid object followed by more words is wrapped uncut, not
  // reduced to the object.
  EXPECT_EQ(text_tool_result("{\"a\": 1} trailing")["content"][0]["text"], "{\"a\": 1} trailing");
  // Written out, the generic value's keys come in byte order.
  EXPECT_EQ(text_tool_result("hi").dump(), R"({"content":[{"text":"hi","type":"text"}]})");
}

}  // namespace
}  // namespace orv::tool_call
