// Parallel tool calls against the fixture MCP server: outcomes in input
// order whatever the order of completion, failures carried in their own
// outcome, the calls of one batch on one engine.
#include "brain_loader/parallel.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connection_pool/pool.h"
#include "support/brain_project.h"

namespace orv::brain_loader {
namespace {

using json = nlohmann::json;

class ParallelCalls : public orv::testing::BrainProjectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BrainProjectTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(add_fixture_server("fixture", {"--brain-tools"},
                                               {{"echo", std::nullopt, json::object()},
                                                {"sleep", std::nullopt, json::object()},
                                                {"tool_error", std::nullopt, json::object()}}));
    open_loader();
    engine_ = loader_->parameter_engine();
  }

  CallInput input(std::string tool, std::string arguments) {
    CallInput in;
    in.server_name = "fixture";
    in.tool_name = std::move(tool);
    in.query = "run it";
    in.stored_arguments = std::move(arguments);
    in.db = db_;
    in.engine = engine_;
    in.context = std::make_shared<const ExecutionContext>();
    in.project_root = dir_.path();
    in.pool = pool_;
    return in;
  }

  SharedEnginePtr engine_;
};

TEST_F(ParallelCalls, IntentCallsRunTogetherAndAnswerInInputOrder) {
  std::vector<CallInput> inputs;
  inputs.push_back(input("sleep", R"({"ms":1500})"));
  inputs.push_back(input("sleep", R"({"ms":1000})"));
  inputs.push_back(input("tool_error", R"({"text":"no luck"})"));
  ::testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  auto outcomes = run_intent_calls(std::move(inputs));
  const auto total = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].parameters, json({{"ms", 1500}}));
  EXPECT_EQ(outcomes[1].parameters, json({{"ms", 1000}}));
  for (int i : {0, 1}) {
    ASSERT_TRUE(outcomes[i].result) << outcomes[i].result.error().chain();
    EXPECT_EQ((*outcomes[i].result)["content"][0]["text"], "slept");
  }
  EXPECT_GE(outcomes[0].elapsed, std::chrono::milliseconds(1500));
  EXPECT_EQ(outcomes[2].tool_name, "tool_error");
  ASSERT_FALSE(outcomes[2].result);
  EXPECT_EQ(outcomes[2].result.error().message(), "no luck");
  EXPECT_EQ(outcomes[2].parameters, json::object());
  // One after another they would take at least the sum of their times.
  EXPECT_LT(total, outcomes[0].elapsed + outcomes[1].elapsed);
}

TEST_F(ParallelCalls, FanBranchesCarryTheirRecordAndTextOrTheirError) {
  std::vector<CallInput> inputs;
  inputs.push_back(input("echo", R"({"text":"hi"})"));
  inputs.push_back(input("tool_error", "{}"));
  auto outcomes = run_parallel_branches(run_orchestration(std::move(inputs)));
  ASSERT_EQ(outcomes.size(), 2u);
  ASSERT_TRUE(outcomes[0].outcome) << outcomes[0].outcome.error().chain();
  const auto& [record, text] = *outcomes[0].outcome;
  EXPECT_EQ(text, "Echo: hi");
  EXPECT_EQ(record.server_name, "fixture");
  EXPECT_EQ(record.tool_name, "echo");
  EXPECT_EQ(record.parameters, json({{"text", "hi"}}));
  EXPECT_EQ(record.result["content"][0]["text"], "Echo: hi");
  EXPECT_EQ(record.execution_time_ms, 0u);
  EXPECT_TRUE(record.success);
  EXPECT_FALSE(record.error_message);
  ASSERT_FALSE(outcomes[1].outcome);
  EXPECT_EQ(outcomes[1].outcome.error().message(), "tool broke");
}

TEST_F(ParallelCalls, EachCallsLoaderSharesTheCallersEngine) {
  auto loader = with_shared_engine(db_, engine_, dir_.path(), pool_);
  EXPECT_EQ(loader->parameter_engine(), engine_);
  EXPECT_EQ(loader->connection_pool(), pool_);
}

}  // namespace
}  // namespace orv::brain_loader
