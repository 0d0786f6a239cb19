// The in-process run of the built-in tools over a real core database: which
// names it takes, the arguments it runs with, and a real shell command.
#include "mcp_server/execute_tool.h"

#include <gtest/gtest.h>

#include "support/core_db.h"
#include "support/scoped_env.h"
#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;

class ExecuteTool : public testing::CoreDbTest {};

TEST_F(ExecuteTool, RunsAShellCommandWithTheGivenArguments) {
  testing::ScopedEnv project("ORV_PROJECT_PATH", dir_.path().c_str());
  const std::string args = R"({"command": "echo built-in; pwd"})";
  auto outcome = execute_tool(db_, "qc_workspace_run_command", args, "run it", false);
  ASSERT_TRUE(outcome) << outcome.error().chain();
  const auto& [result, used] = *outcome;
  EXPECT_EQ(used, json::parse(args));
  ASSERT_TRUE(result.contains("content")) << result.dump();
  const std::string text = result["content"][0]["text"].get<std::string>();
  EXPECT_EQ(result["content"][0]["type"], "text");
  EXPECT_NE(text.find("exit_code: 0"), std::string::npos) << text;
  EXPECT_NE(text.find("built-in\n"), std::string::npos) << text;
  EXPECT_NE(text.find(std::filesystem::canonical(dir_.path()).string()), std::string::npos) << text;
}

TEST_F(ExecuteTool, ArgumentsThatAreNotAnObjectFindNoKeysAndComeBackAsGiven) {
  const std::pair<std::optional<std::string>, json> cases[] = {
      {std::nullopt, json::object()},
      {"not json", json::object()},
      {"{} trailing", json::object()},
      {"{\"command\": \"true\"} \t\r\n", json{{"command", "true"}}},
      {"[1, 2]", json::array({1, 2})},
      {"\"echo hi\"", json("echo hi")},
  };
  for (const auto& [text, read] : cases) {
    EXPECT_EQ(builtin_arguments("qc_workspace_run_command", text, ""), read) << text.value_or("(absent)");
    if (read.is_object()) continue;
    auto outcome = execute_tool(db_, "qc_workspace_run_command", text, "", true);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "command required");
  }
  // A tool that needs no key still answers, and the array is what it ran with.
  auto listed = execute_tool(db_, "qc_list_skills", std::string("[1, 2]"), "", false);
  ASSERT_TRUE(listed) << listed.error().chain();
  EXPECT_EQ(listed->second, json::array({1, 2}));
  EXPECT_FALSE(listed->first.contains("context")) << listed->first.dump();
}

TEST_F(ExecuteTool, NamesOutsideTheBuiltInOnesAreUnknown) {
  // qc_memory_search is one of orv's tools, but not one run in process.
  for (const char* name : {"qc_brief", "qc_memory_search", "qc_workspace_read_file", "QC_REMIND", "remind", "nope"}) {
    auto outcome = execute_tool(db_, name, "{}", "", false);
    ASSERT_FALSE(outcome) << name;
    EXPECT_EQ(outcome.error().message(), std::string("Unknown built-in tool: ") + name);
  }
}

TEST_F(ExecuteTool, AReminderWithoutItsTimeRunsOnTheSentence) {
  testing::ScopedEnv tz("ORV_TZ", "UTC");
  auto outcome = execute_tool(db_, "qc_remind", R"({"text": "call mom"})",
                              "remind me to call mom in 2 hours", false);
  ASSERT_TRUE(outcome) << outcome.error().chain();
  const auto& [result, used] = *outcome;
  EXPECT_EQ(used, json::parse(R"({"text": "⏰ Call mom", "at": "in 2h"})"));
  EXPECT_FALSE(result.contains("context")) << result.dump();
  const std::string text = result.at("content")[0].at("text").get<std::string>();
  EXPECT_TRUE(text.starts_with("Reminder set for ")) << text;
  EXPECT_TRUE(text.ends_with(
      " (task 1). It will text: \"⏰ Call mom\". Tell the person this exact day and time."))
      << text;

  // The schedule tools reach the same file in process.
  auto listed = execute_tool(db_, "qc_schedule_list", std::nullopt, "", false);
  ASSERT_TRUE(listed) << listed.error().chain();
  const std::string table = listed->first.at("content")[0].at("text").get<std::string>();
  const auto line = table.substr(table.find('\n') + 1);
  EXPECT_TRUE(line.starts_with("1      remind:")) << table;
  EXPECT_TRUE(line.ends_with(" ⏰ Call mom")) << table;
  auto cancelled = execute_tool(db_, "qc_schedule_cancel", R"({"id": 1})", "", false);
  ASSERT_TRUE(cancelled) << cancelled.error().chain();
  const std::string gone = cancelled->first.at("content")[0].at("text").get<std::string>();
  EXPECT_TRUE(gone.starts_with("Cancelled 'remind:") && gone.ends_with("' (task 1, was 2h).")) << gone;
}

TEST(BuiltinArguments, ReminderTakesTheSentenceWhenTextOrTimeIsMissing) {
  const json from_sentence = {{"text", "⏰ Call mom"}, {"at", "in 2h"}};
  const char* sentence = "remind me to call mom in 2 hours";
  const std::pair<const char*, bool> cases[] = {
      {R"({})", true},
      {R"({"text": "x"})", true},
      {R"({"at": "in 5m"})", true},
      {R"({"text": "  ", "at": "in 5m"})", true},
      {R"({"text": "x", "at": " \t"})", true},
      {R"({"text": 5, "at": "in 5m"})", true},
      // The sentence's arguments replace the given ones whole.
      {R"({"text": "x", "notify": true})", true},
      {R"({"text": "x", "at": "in 5m", "extra": 1})", false},
  };
  for (const auto& [args, replaced] : cases) {
    const json got = builtin_arguments("qc_remind", std::string(args), sentence);
    EXPECT_EQ(got, replaced ? from_sentence : json::parse(args)) << args;
  }
  // A sentence that is no reminder leaves the arguments as they came.
  EXPECT_EQ(builtin_arguments("qc_remind", std::string(R"({"text": "x"})"), "hello there"),
            json::parse(R"({"text": "x"})"));
  EXPECT_EQ(builtin_arguments("qc_remind", std::string("not json"), "stretch at 9:75"), json::object());
}

TEST(BuiltinArguments, ScheduleTakesTheSentenceWhenQueryIsMissing) {
  const json from_sentence = {{"name", "scheduled"}, {"query", "check mail"}, {"schedule", "every day"}};
  const char* sentence = "check mail every day";
  const std::pair<const char*, bool> cases[] = {
      {R"({})", true},
      {R"({"query": ""})", true},
      {R"({"query": 3, "schedule": "every 2h"})", true},
      // Blank is not empty: only an empty query counts as missing here.
      {R"({"query": " "})", false},
      {R"({"query": "backup"})", false},
  };
  for (const auto& [args, replaced] : cases) {
    const json got = builtin_arguments("qc_schedule_add", std::string(args), sentence);
    EXPECT_EQ(got, replaced ? from_sentence : json::parse(args)) << args;
  }
  // The parser's failure is dropped: the arguments stay.
  EXPECT_EQ(builtin_arguments("qc_schedule_add", std::string(R"({"schedule": "every 2h"})"), "schedule"),
            json::parse(R"({"schedule": "every 2h"})"));
  // Other tools never take the sentence.
  EXPECT_EQ(builtin_arguments("qc_schedule_cancel", std::string("{}"), sentence), json::object());
}

}  // namespace
}  // namespace orv::mcp_server
