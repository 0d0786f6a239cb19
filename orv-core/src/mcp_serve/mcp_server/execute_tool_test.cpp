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

TEST_F(ExecuteTool, ArgumentsThatAreNotAnObjectReadAsEmpty) {
  for (const std::optional<std::string>& text :
       {std::optional<std::string>("not json"), std::optional<std::string>("[1, 2]"),
        std::optional<std::string>()}) {
    auto outcome = execute_tool(db_, "qc_workspace_run_command", text, "", true);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "command required");
    EXPECT_EQ(builtin_arguments("qc_workspace_run_command", text, ""), json::object());
  }
}

TEST_F(ExecuteTool, NamesOutsideTheBuiltInOnesAreUnknown) {
  // qc_memory_search is one of orv's tools, but not one run in process.
  for (const char* name : {"qc_memory_search", "qc_workspace_read_file", "QC_REMIND", "nope"}) {
    auto outcome = execute_tool(db_, name, "{}", "", false);
    ASSERT_FALSE(outcome) << name;
    EXPECT_EQ(outcome.error().message(), std::string("Unknown built-in tool: ") + name);
  }
}

TEST_F(ExecuteTool, ToolsWithoutTheirSubsystemSaySo) {
  const std::pair<const char*, const char*> cases[] = {
      {"qc_remind", "the scheduler"},        {"qc_schedule_add", "the scheduler"},
      {"qc_schedule_list", "the scheduler"}, {"qc_schedule_pause", "the scheduler"},
      {"qc_schedule_resume", "the scheduler"}, {"qc_schedule_cancel", "the scheduler"},
      {"qc_list_skills", "the skills registry"}, {"qc_search_skills", "the skills registry"},
      {"qc_skills_create", "the skills registry"},
  };
  for (const auto& [name, needs] : cases) {
    auto outcome = execute_tool(db_, name, R"({"id": 1})", "remind me to call mom in 2 hours", false);
    ASSERT_FALSE(outcome) << name;
    EXPECT_EQ(outcome.error().message(),
              std::string(name) + " is not available in this build yet: it needs " + needs);
  }
  auto skill = execute_tool(db_, "qc_load_skill", R"({"skill_name": "x"})", "", false);
  ASSERT_FALSE(skill);
  EXPECT_EQ(skill.error().message(),
            "qc_load_skill is not available in this build yet: it needs the skills registry");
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
