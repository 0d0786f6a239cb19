// The intelligent query over a real core file and pool: its sections around
// the intent stage (answered by the fixture's fallback chat tool, or failing),
// its totals, and the conversation it records.
#include "brain_loader/intelligent_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brain_loader/loader.h"
#include "support/brain_project.h"
#include "support/sql_fixture.h"

namespace orv::brain_loader {
namespace {

using orv::testing::exec;
using orv::testing::texts;

const std::string kHeaderTail =
    "\n\n🧠 **LODESTAR 4 STATUS**:\n"
    "• MCP Backend: ✅ Active (28 servers)\n"
    "• Tool Execution: ✅ Fast (9ms)\n"
    "• Connection Pool: ✅ Optimized\n"
    "• Frontend: 🚧 In Development\n"
    "\n"
    "📋 **NEXT STEPS**:\n"
    "1. This is the foundation for intelligent context loading\n"
    "2. Will be expanded with MCP tool integration\n"
    "3. Will add query analysis and intent detection\n"
    "4. Will integrate with existing LD4 infrastructure";

const std::string kPerformance =
    "\n\n⚡ **PERFORMANCE**:\n"
    "• Tool execution: ~9ms average\n"
    "• Connection pooling: 25-50x improvement\n"
    "• Parallel execution: Ready for integration";

const std::string kRoadmap =
    "🎯 **FRONTEND DEVELOPMENT ROADMAP**:\n\n"
    "**Phase 1**: ✅ Basic brain command (current)\n"
    "**Phase 2**: ✅ Hello world loader (current)\n"
    "**Phase 3**: Query analysis and intent detection\n"
    "**Phase 4**: MCP tool integration and parallel execution\n"
    "**Phase 5**: Advanced context aggregation\n\n"
    "📋 **IMMEDIATE ACTIONS**:\n"
    "1. Test the brain command: `./orv-core brain \"test query\"`\n"
    "2. Verify context loading works\n"
    "3. Plan Phase 3 implementation\n"
    "4. Integrate with existing MCP infrastructure";

TEST(ServerStatus, FiveNamesAtMostAndTheRestCounted) {
  EXPECT_EQ(server_status_text({}), "🔌 **MCP SERVERS AVAILABLE** (0 servers):\n" + kPerformance);
  EXPECT_EQ(server_status_text({"a", "b", "c", "d", "e"}),
            "🔌 **MCP SERVERS AVAILABLE** (5 servers):\n• a\n• b\n• c\n• d\n• e" + kPerformance);
  EXPECT_EQ(server_status_text({"a", "b", "c", "d", "e", "f"}),
            "🔌 **MCP SERVERS AVAILABLE** (6 servers):\n• a\n• b\n• c\n• d\n• e\n• ... and 1 more "
            "servers" +
                kPerformance);
  EXPECT_EQ(server_status_text({"only"}),
            "🔌 **MCP SERVERS AVAILABLE** (1 servers):\n• only" + kPerformance);
}

class IntelligentQuery : public orv::testing::BrainProjectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BrainProjectTest::SetUp());
    for (const char* name : {"ORV_BRAIN_MEMORY_ACTIVE_SCOPE", "ORV_BRAIN_MEMORY_ACTIVE_PROJECT"})
      env_.set(name, nullptr);
    env_.set("ORV_MEMORY_ROOT", dir_.path().c_str());
    // A fresh core file comes with servers of its own; these tests count theirs.
    exec(*db_, "DELETE FROM tools; DELETE FROM mcp_servers");
    open_loader();
  }

  void add_server(const std::string& name, std::optional<std::string_view> session_config = std::nullopt) {
    add_fixture_server(name, {"--intent-tools"}, {}, session_config);
  }

  // The entries this run recorded under its own interaction kind.
  std::vector<std::string> entries(std::string_view kind) {
    return texts(*db_,
                 "SELECT user_query || '|' || ai_response FROM conversation_entries WHERE "
                 "interaction_type = '" +
                     std::string(kind) + "' ORDER BY id");
  }
};

TEST_F(IntelligentQuery, FourSectionsAroundTheIntentStagesAnswer) {
  ASSERT_NO_FATAL_FAILURE(add_server("fallback", R"({"is_fallback":true})"));
  for (const char* name : {"alpha", "delta", "echo", "golf", "zulu"})
    ASSERT_NO_FATAL_FAILURE(add_server(name));

  const std::string question = "what should I cook tonight";
  auto result = run_intelligent_query(*loader_, question);
  ASSERT_TRUE(result) << result.error().chain();
  ASSERT_EQ(result->sections.size(), 4u);
  const auto& s = result->sections;
  EXPECT_EQ(s[0].title, "HELLO WORLD CONTEXT");
  EXPECT_EQ(s[0].content, "🎯 **QUERY RECEIVED**: " + question + kHeaderTail);
  EXPECT_EQ(s[1].title, "MCP BACKEND STATUS");
  EXPECT_EQ(
      s[1].content,
      "🔌 **MCP SERVERS AVAILABLE** (6 servers):\n• alpha\n• delta\n• echo\n• fallback\n• golf\n"
      "• ... and 1 more servers" +
          kPerformance);
  EXPECT_EQ(s[2].title, "GUIDANCE & NEXT STEPS");
  EXPECT_EQ(s[2].content, kRoadmap);
  EXPECT_EQ(s[3].title, "INTELLIGENT QUERY RESULTS");
  EXPECT_EQ(s[3].content, "Chat reply: " + question);

  std::vector<std::pair<std::uint64_t, int>> estimates;
  for (const auto& section : s) estimates.emplace_back(section.size_estimate, section.priority);
  EXPECT_EQ(estimates,
            (std::vector<std::pair<std::uint64_t, int>>{{150, 10}, {120, 8}, {180, 9}, {300, 10}}));
  EXPECT_EQ(result->total_size_estimate, 750u);
  EXPECT_EQ(result->confidence, 0.8);
  EXPECT_GT(result->execution_time_ms, 0.0);

  // The run's own entry, under the question's kind, in a session now closed.
  EXPECT_EQ(entries("intelligent_query"),
            std::vector<std::string>{question + "|Chat reply: " + question});
  EXPECT_EQ(texts(*db_, "SELECT count(*) FROM conversation_sessions WHERE end_time IS NULL"),
            std::vector<std::string>{"0"});
}

TEST_F(IntelligentQuery, AnIntentStageFailureIsASectionAndTheRunStillSucceeds) {
  exec(*db_,
       "CREATE TRIGGER refuse_logs BEFORE INSERT ON work_logs BEGIN SELECT RAISE(ABORT, 'log "
       "refused'); END");
  auto result = run_intelligent_query(*loader_, "log: debug the build");
  ASSERT_TRUE(result) << result.error().chain();
  ASSERT_EQ(result->sections.size(), 4u);
  EXPECT_EQ(result->sections[1].content,
            "🔌 **MCP SERVERS AVAILABLE** (0 servers):\n" + kPerformance);
  EXPECT_EQ(result->sections[3].title, "QUERY EXECUTION ERROR");
  EXPECT_TRUE(result->sections[3].content.starts_with("❌ **Failed to execute query**: "))
      << result->sections[3].content;
  EXPECT_NE(result->sections[3].content.find("log refused"), std::string::npos)
      << result->sections[3].content;
  EXPECT_EQ(result->sections[3].size_estimate, 50u);
  EXPECT_EQ(result->sections[3].priority, 5);
  EXPECT_EQ(result->total_size_estimate, 500u);
  EXPECT_EQ(result->confidence, 0.8);
  EXPECT_EQ(entries("error_recovery"),
            std::vector<std::string>{"log: debug the build|No intelligent results available"});
}

TEST_F(IntelligentQuery, AnEmptyQuestionIsAccepted) {
  auto result = run_intelligent_query(*loader_, "");
  ASSERT_TRUE(result) << result.error().chain();
  ASSERT_EQ(result->sections.size(), 4u);
  EXPECT_EQ(result->sections[0].content, "🎯 **QUERY RECEIVED**: " + kHeaderTail);
  EXPECT_EQ(result->sections[3].title, "INTELLIGENT QUERY RESULTS");
  EXPECT_EQ(result->total_size_estimate, 750u);
}

TEST_F(IntelligentQuery, ASessionThatCannotBeOpenedFailsTheRunBeforeAnythingElse) {
  exec(*db_,
       "CREATE TRIGGER refuse_sessions BEFORE INSERT ON conversation_sessions BEGIN SELECT "
       "RAISE(ABORT, 'no "
       "sessions'); END");
  exec(*db_,
       "CREATE TRIGGER refuse_logs BEFORE INSERT ON work_logs BEGIN SELECT RAISE(ABORT, 'log "
       "refused'); END");
  auto result = run_intelligent_query(*loader_, "log: never written");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().chain().find("no sessions"), std::string::npos)
      << result.error().chain();
}

TEST_F(IntelligentQuery, RecordingFailuresAreWarnedUnderDebugOnly) {
  exec(*db_,
       "CREATE TRIGGER refuse_entries BEFORE INSERT ON conversation_entries BEGIN SELECT "
       "RAISE(ABORT, 'no "
       "entries'); END");
  env_.set("DEBUG", "1");
  ::testing::internal::CaptureStderr();
  auto result = run_intelligent_query(*loader_, "run backup");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(result->sections.size(), 4u);
  EXPECT_NE(err.find("Warning: Failed to record conversation: "), std::string::npos) << err;
  EXPECT_EQ(err.find("Warning: Failed to end conversation session"), std::string::npos) << err;

  env_.set("DEBUG", nullptr);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(run_intelligent_query(*loader_, "run backup"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("Warning: Failed to record"),
            std::string::npos);
}

}  // namespace
}  // namespace orv::brain_loader
