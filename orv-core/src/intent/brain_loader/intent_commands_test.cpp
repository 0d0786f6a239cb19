// The intent commands and the keyword lookup of a loader over a real core
// file: the listing and its filters, adding and removing mappings (and
// that read-only mode changes nothing), the no-match answer, the ranked
// matches and their DEBUG lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brain_loader/loader.h"
#include "connection_pool/pool.h"
#include "support/core_project.h"
#include "support/sql_fixture.h"

namespace orv::brain_loader {
namespace {

using orv::testing::exec;
using orv::testing::texts;

class IntentCommands : public orv::testing::CoreProjectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreProjectTest::SetUp());
    exec(*db_, "DELETE FROM intent_mappings");
    loader_ = BrainLoader::new_(db_, {}, connection_pool::ConnectionPool::new_(db_));
  }
  void mapping(const std::string& keyword, const std::string& server, const std::string& tool,
               int priority) {
    exec(*db_, "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES ('" +
                   keyword + "', '" + server + "', '" + tool + "', " + std::to_string(priority) +
                   ")");
  }
  // The answer of a command (an error's text); a list of matches fails.
  std::string answer(std::string_view sentence, bool read_only = false) {
    auto result = loader_->handle_intent_command(sentence, read_only);
    EXPECT_FALSE(result) << "matched " << result->size() << " intents";
    return result ? std::string() : result.error().message();
  }
  std::vector<std::string> stored() {
    return texts(*db_,
                 "SELECT keyword || '>' || server_name || '::' || ifnull(tool_name, 'NULL') || "
                 "'@' || priority FROM intent_mappings ORDER BY keyword");
  }
  std::shared_ptr<BrainLoader> loader_;
};

constexpr std::string_view kExamples =
    "\n💡 **USAGE EXAMPLES**:\n"
    "• qo \"cpu\" → uses cpu intent mapping\n"
    "• qo \"console errors\" → uses console/error intent mappings\n"
    "• qo \"docker search\" → uses docker intent mappings\n";

TEST_F(IntentCommands, ShowMeMyIntentsListsEveryMappingWithExamples) {
  mapping("cpu", "mcp-monitor", "get_cpu", 5);
  mapping("containers", "docker-hub", "list_containers", 9);
  EXPECT_EQ(answer("show me my intents"),
            "📋 **INTENT MAPPINGS** (2 total)\n"
            "• containers → docker-hub::list_containers (priority: 9)\n"
            "• cpu → mcp-monitor::get_cpu (priority: 5)\n" +
                std::string(kExamples));
}

TEST_F(IntentCommands, TheListingIsFilteredByTheServerWordsOfTheSentence) {
  mapping("cpu", "mcp-monitor", "get_cpu", 5);
  mapping("containers", "docker-hub", "list_containers", 9);
  mapping("shots", "chrome-devtools", "screenshot", 3);
  EXPECT_TRUE(answer("show intents for docker")
                  .starts_with("📋 **INTENT MAPPINGS** (1 total)\n• containers → docker-hub::"));
  EXPECT_TRUE(answer("available browser intents")
                  .starts_with("📋 **INTENT MAPPINGS** (1 total)\n• shots → chrome-devtools::"));
  EXPECT_TRUE(
      answer("list system intents").starts_with("📋 **INTENT MAPPINGS** (1 total)\n• cpu → "));
  // Listing also wins over "add intent" when the sentence says "list"; its
  // "filesystem" then picks the monitor servers.
  EXPECT_TRUE(answer("add intent mapping: list files → filesystem::list_directory priority 5")
                  .starts_with("📋 **INTENT MAPPINGS** (1 total)\n• cpu → "));
  EXPECT_EQ(stored().size(), 3u);
}

TEST_F(IntentCommands, AnEmptyTableListsNothing) {
  EXPECT_EQ(answer("Show intents"), "📋 **INTENT MAPPINGS**: No intent mappings found.");
}

TEST_F(IntentCommands, AddStoresTheLowerCasedMapping) {
  EXPECT_EQ(answer("add intent mapping: CPU Load → Monitor::Get_CPU"),
            "✅ **ADDED INTENT MAPPING**: cpu load → monitor::get_cpu (priority: 1)");
  EXPECT_EQ(answer("add intent mapping: disk → monitor::get_disk priority 7"),
            "✅ **ADDED INTENT MAPPING**: disk → monitor::get_disk (priority: 7)");
  EXPECT_EQ(answer("add intent mapping: mem → monitor::get_mem priority high"),
            "✅ **ADDED INTENT MAPPING**: mem → monitor::get_mem (priority: 1)");
  EXPECT_EQ(answer("add intent net → monitor::a::b priority -3"),
            "✅ **ADDED INTENT MAPPING**: net → monitor::a::b (priority: -3)");
  EXPECT_EQ(stored(),
            (std::vector<std::string>{"cpu load>monitor::get_cpu@1", "disk>monitor::get_disk@7",
                                      "mem>monitor::get_mem@1", "net>monitor::a::b@-3"}));
  // Adding the same keyword again replaces the row.
  answer("add intent mapping: disk → other::tool priority 2");
  EXPECT_EQ(stored()[1], "disk>other::tool@2");
}

TEST_F(IntentCommands, MalformedAddsAnswerTheFormat) {
  const std::string format =
      "❌ **INVALID FORMAT**: Use 'add intent mapping: keyword → server::tool priority X'";
  EXPECT_EQ(answer("add intent cpu -> monitor::get_cpu"), format);
  EXPECT_EQ(answer("add intent mapping: cpu → monitor get_cpu"), format);
  EXPECT_EQ(answer("add intent mapping: a → b::c → d::e"), format);
  EXPECT_TRUE(stored().empty());
}

TEST_F(IntentCommands, RemoveDeletesTheKeywordAndAnswersEvenWhenNothingWasStored) {
  mapping("cpu load", "monitor", "get_cpu", 1);
  mapping("disk", "monitor", "get_disk", 1);
  EXPECT_EQ(answer("remove intent mapping: nothing-stored"),
            "✅ **REMOVED INTENT MAPPING**: 'nothing-stored'");
  EXPECT_EQ(answer("Remove intent mapping: CPU Load"), "✅ **REMOVED INTENT MAPPING**: 'cpu load'");
  EXPECT_EQ(stored(), (std::vector<std::string>{"disk>monitor::get_disk@1"}));
  EXPECT_EQ(answer("remove intent mapping:"),
            "❌ **INVALID FORMAT**: Use 'remove intent mapping: keyword'");
}

TEST_F(IntentCommands, ReadOnlyModeLooksAddAndRemoveUpAndChangesNothing) {
  mapping("cpu", "monitor", "get_cpu", 1);
  const auto before = stored();
  EXPECT_TRUE(
      answer("add intent mapping: disk → monitor::get_disk", true).starts_with("No intent found"));
  EXPECT_TRUE(answer("remove intent mapping: nothing", true).starts_with("No intent found"));
  // A sentence that names a stored keyword is matched like any other.
  auto matched = loader_->handle_intent_command("remove intent cpu", true);
  ASSERT_TRUE(matched) << matched.error().message();
  EXPECT_EQ(matched->front().tool_name, "get_cpu");
  EXPECT_EQ(stored(), before);
  EXPECT_TRUE(answer("show intents", true).starts_with("📋 **INTENT MAPPINGS** (1 total)"));
}

TEST_F(IntentCommands, NoMatchNamesTheSentenceAsGivenAndEveryKeyword) {
  mapping("get_cpu", "monitor", "get_cpu", 1);
  mapping("disk", "monitor", "get_disk", 1);
  // The SQL stage lets "get_cpu" through for "getxcpu"; the score drops it.
  const std::string text = answer("What is GETXCPU");
  EXPECT_TRUE(
      text.starts_with("No intent found for query: 'What is GETXCPU'\nAvailable keywords: "))
      << text;
  EXPECT_TRUE(text.ends_with("\nUse: qo intent list")) << text;
  EXPECT_NE(text.find("get_cpu"), std::string::npos);
  EXPECT_NE(text.find("disk"), std::string::npos);
}

TEST_F(IntentCommands, MatchesComeBestFirstWithPhaseAndParameters) {
  mapping("cpu", "monitor", "get_cpu", 1);
  mapping("temperature", "sensors", "read_temp", 1);
  mapping("cpus", "monitor", "list_cpus", 1);
  ASSERT_FALSE(loader_->handle_intent_command("warm up", false));  // adds the phase column
  exec(*db_,
       "UPDATE intent_mappings SET execution_phase = 2, tool_parameters = '{\"unit\":\"c\"}' "
       "WHERE keyword = 'temperature'");
  auto matched = loader_->handle_intent_command("CPU temperatures", false);
  ASSERT_TRUE(matched) << matched.error().message();
  ASSERT_EQ(matched->size(), 2u);
  EXPECT_EQ((*matched)[0].tool_name, "get_cpu");
  EXPECT_FLOAT_EQ((*matched)[0].confidence, 0.8f);
  EXPECT_EQ((*matched)[1].tool_name, "read_temp");
  EXPECT_FLOAT_EQ((*matched)[1].confidence, 0.5f);
  EXPECT_EQ((*matched)[1].execution_phase, 2);
  EXPECT_EQ((*matched)[1].tool_parameters, std::optional<std::string>("{\"unit\":\"c\"}"));
}

TEST_F(IntentCommands, DebugWritesTheDetectedPairs) {
  mapping("cpu", "monitor", "get_cpu", 1);
  mapping("disk", "monitor", "get_disk", 1);
  ASSERT_FALSE(loader_->handle_intent_command("prime", false));
  exec(*db_,
       "UPDATE intent_mappings SET tool_parameters = '{}', execution_phase = 1 WHERE keyword = "
       "'disk'");
  env_.set("DEBUG", "1");
  ::testing::internal::CaptureStderr();
  auto matched = loader_->handle_intent_command("cpu and disk", false);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(matched);
  EXPECT_EQ(err,
            "🔍 **INTENT DETECTION**: Found 2 server-tool pairs (scored)\n"
            "   • monitor::get_cpu (kw: cpu, conf: 0.80, phase: 0)\n"
            "   • monitor::get_disk (kw: disk, conf: 0.80, params: {}, phase: 1)\n");
}

}  // namespace
}  // namespace orv::brain_loader
