#include "brain_loader/query_completion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "conversations/recorder.h"
#include "db/conversations.h"
#include "db/database.h"
#include "support/brain_project.h"

namespace orv::brain_loader {
namespace {

using nlohmann::json;

const std::string kRule = "━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━";

IntentOutcome outcome(json result, double ms = 12.0) {
  IntentOutcome o;
  o.server = "weather";
  o.tool = "forecast";
  o.result = std::move(result);
  o.duration_ms = ms;
  return o;
}

json text_result(const std::string& text) {
  return {{"content", {{{"type", "text"}, {"text", text}}}}};
}

TEST(QueryCompletionSection, SectionsInBothModes) {
  struct Case {
    const char* what;
    json result;
    bool clean;
    std::string want;
  };
  const Case cases[] = {
      {"clean text is the bare text", text_result("Sunny, 21°C"), true, "Sunny, 21°C\n"},
      {"clean without text is indented JSON", json{{"b", 1}, {"a", {true}}}, true,
       "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}\n"},
      {"normal text under a header", text_result("Sunny"), false,
       "📋 **weather::forecast** (12ms)\nSunny\n\n"},
      {"text nested in result", json{{"result", text_result("Rain")}}, false,
       "📋 **weather::forecast** (12ms)\nRain\n\n"},
      {"normal without text shows the debug form", json{{"temp", 21}, {"ok", true}}, false,
       "📋 **weather::forecast** (12ms)\nResult: Object {\"ok\": Bool(true), \"temp\": "
       "Number(21)}\n\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_intent_result(outcome(c.result), c.clean), c.want) << c.what;
  }
}

TEST(QueryCompletionSection, DurationsAreWholeMillisecondsClamped) {
  struct Case {
    double ms;
    std::string shown;
  };
  const Case cases[] = {
      {1.9, "(1ms)"},
      {0.0, "(0ms)"},
      {-3.5, "(0ms)"},
      {std::nan(""), "(0ms)"},
      {1e30, "(18446744073709551615ms)"},
      {std::numeric_limits<double>::infinity(), "(18446744073709551615ms)"},
  };
  for (const auto& c : cases) {
    const std::string section = format_intent_result(outcome(text_result("x"), c.ms), false);
    EXPECT_EQ(section, "📋 **weather::forecast** " + c.shown + "\nx\n\n") << c.ms;
  }
}

TEST(QueryCompletionSection, DebugFormOfEveryKind) {
  struct Case {
    json value;
    std::string want;
  };
  const Case cases[] = {
      {json(nullptr), "Null"},
      {json(false), "Bool(false)"},
      {json(-7), "Number(-7)"},
      {json(18446744073709551615ull), "Number(18446744073709551615)"},
      {json(2.5), "Number(2.5)"},
      {json("say \"hi\"\\\n\ttab\x01"), "String(\"say \\\"hi\\\"\\\\\\n\\ttab\\u{1}\")"},
      {json("héllo"), "String(\"héllo\")"},
      {json::array(), "Array []"},
      {json::object(), "Object {}"},
      {json{{"z", json::array({1, "a", nullptr})}, {"a\"b", json::object()}},
       "Object {\"a\\\"b\": Object {}, \"z\": Array [Number(1), String(\"a\"), Null]}"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_debug_form(c.value), c.want) << c.value.dump();
}

TEST(QueryCompletionCompose, ReportNumbersPathAndStepsEachOnItsOwn) {
  ExecutionContext context;
  context.execution_path = {"weather::forecast", "calendar::today", "mail::inbox"};
  const std::vector<std::string> outputs = {"first\n\n", "second\n\n"};

  EXPECT_EQ(compose_orchestrated_output(outputs, context, false),
            "🎯 **Orchestrated Execution Complete**\n" + kRule +
                "\n\n"
                "📋 **Execution Path:**\n"
                "1. weather::forecast\n"
                "2. calendar::today\n"
                "3. mail::inbox\n"
                "\n"
                "## Step 1\nfirst\n\n"
                "## Step 2\nsecond\n\n" +
                kRule +
                "\n"
                "✅ **Completed 2 orchestrated steps**\n");
  EXPECT_EQ(compose_orchestrated_output(outputs, context, true), "first\n\nsecond\n\n");
}

// A loader over a fresh project; the working folder is the project, since
// the workflow state is written below it.
class QueryCompletionTest : public testing::BrainProjectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BrainProjectTest::SetUp());
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    open_loader();
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    BrainProjectTest::TearDown();
  }

  QueryCompletion completion(std::vector<std::string> outputs) {
    QueryCompletion c;
    c.outputs = std::move(outputs);
    c.query = "what is the weather";
    return c;
  }
  std::filesystem::path old_cwd_;
};

TEST_F(QueryCompletionTest, TwoSectionsAreComposedRecordedAndTheSessionEnded) {
  auto session = loader_->conversation_recorder()->start_session();
  ASSERT_TRUE(session) << session.error().chain();

  auto context = std::make_shared<ExecutionContext>();
  context->execution_path = {"weather::forecast", "calendar::today"};
  auto c = completion({format_intent_result(outcome(text_result("Sunny")), false), "second\n\n"});
  c.context = context;
  c.session_id = *session;
  ToolExecution call;
  call.server_name = "weather";
  call.tool_name = "forecast";
  call.result = text_result("Sunny");
  call.success = true;
  c.executions = {call};

  const auto [output, executions] = complete_query(*loader_, std::move(c));
  EXPECT_TRUE(output.starts_with("🎯 **Orchestrated Execution Complete**\n")) << output;
  EXPECT_NE(output.find("1. weather::forecast\n2. calendar::today\n"), std::string::npos) << output;
  EXPECT_NE(
      output.find("## Step 1\n📋 **weather::forecast** (12ms)\nSunny\n\n## Step 2\nsecond\n\n"),
      std::string::npos)
      << output;
  EXPECT_TRUE(output.ends_with("✅ **Completed 2 orchestrated steps**\n")) << output;
  ASSERT_EQ(executions.size(), 1u);
  EXPECT_EQ(executions[0].tool_name, "forecast");

  const auto entries = db_->list_conversation_entries(*session).value();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].user_query, "what is the weather");
  EXPECT_EQ(entries[0].ai_response, output);
  EXPECT_EQ(entries[0].interaction_type, "qo_command");
  EXPECT_EQ(db_->list_entry_tool_executions(entries[0].entry_id).value().size(), 1u);
  EXPECT_EQ(loader_->conversation_recorder()->active_session(), std::nullopt);
  bool ended = false;
  const auto sessions =
      db_->list_conversation_sessions(std::nullopt, std::nullopt, std::nullopt).value();
  for (const auto& s : sessions)
    if (s.session_id == *session) ended = s.end_time.has_value();
  EXPECT_TRUE(ended);
}

TEST_F(QueryCompletionTest, OneSectionIsTheOutputAsItIs) {
  const auto [output, executions] = complete_query(*loader_, completion({"Sunny\n"}));
  EXPECT_EQ(output, "Sunny\n");
  EXPECT_TRUE(executions.empty());
}

TEST_F(QueryCompletionTest, AllStepsFailedGivesEmptyOutputAndTheErrorOnlyOnStandardError) {
  auto c = completion({});
  c.last_error = "Tool forecast timed out after 10000ms";
  ::testing::internal::CaptureStderr();
  const auto [output, executions] = complete_query(*loader_, std::move(c));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(output, "");
  EXPECT_NE(err.find("[orchestration] all steps failed, suppressing from context: "
                     "Tool forecast timed out after 10000ms\n"),
            std::string::npos)
      << err;
}

TEST_F(QueryCompletionTest, UnknownSessionStillAnswersAndSaysSoOnlyInDebug) {
  auto c = completion({"Sunny\n"});
  c.session_id = "no-such-session";
  ::testing::internal::CaptureStderr();
  auto quiet = complete_query(*loader_, c);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(quiet.first, "Sunny\n");

  env_.set("DEBUG", "");
  ::testing::internal::CaptureStderr();
  auto loud = complete_query(*loader_, c);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(loud.first, "Sunny\n");
  EXPECT_NE(err.find("Failed to record conversation entry: "), std::string::npos) << err;
  EXPECT_NE(err.find("Warning: Failed to end conversation session: "), std::string::npos) << err;
}

TEST_F(QueryCompletionTest, SkillOutputLeavesItsWorkflowStateForTheNextTurn) {
  const std::string skill_output =
      "# SKILL: trip-planner\nPick a city.\n"
      "<!-- AGENT_ACTIONS: {\"stopping_points\": ["
      "{\"id\": 1, \"title\": \"Where to?\", \"options\": {\"1\": {\"label\": \"Oslo\", \"steps\": "
      "[]}, "
      "\"2\": {\"label\": \"Rome\", \"steps\": []}}},"
      "{\"id\": 2, \"title\": \"When?\", \"options\": {\"1\": {\"label\": \"May\", \"steps\": "
      "[]}}}]} -->\n";
  const auto [output, executions] = complete_query(*loader_, completion({skill_output}));
  EXPECT_EQ(output, "# SKILL: trip-planner\nPick a city.\n\n## Where to?\n\n1. Oslo\n2. Rome\n");
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / ".orv/workspace/workflow_multi_state.json"));
}

}  // namespace
}  // namespace orv::brain_loader
