// The intent analysis answer over a real core file and a real loader.
#include "brain_loader/intent_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "connection_pool/pool.h"
#include "db/database.h"
#include "support/core_project.h"
#include "support/sql_fixture.h"
#include "util/json_instances.h"

namespace orv::brain_loader {
namespace {

using orv::testing::exec;
using orv::testing::texts;
using Strings = std::vector<std::string>;

class IntentAnalysis : public orv::testing::CoreProjectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreProjectTest::SetUp());
    exec(*db_,
         "DELETE FROM intent_mappings;"
         "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority, tool_parameters) VALUES "
         "('rain', 'weather', 'radar', 1, '{\"units\": \"metric\"}'), ('weather', 'weather', 'forecast', 1, NULL);");
    pool_ = connection_pool::ConnectionPool::new_(db_);
  }
  void TearDown() override {
    if (pool_) pool_->release_all();
    CoreProjectTest::TearDown();
  }
  AnalysisAnswer ask(std::string_view body) { return analyze_intents(db_, body, pool_); }
  Strings stored() {
    return texts(*db_, "SELECT keyword || '>' || server_name || '::' || ifnull(tool_name, 'NULL') FROM "
                       "intent_mappings ORDER BY keyword");
  }
  std::shared_ptr<connection_pool::ConnectionPool> pool_;
};

TEST_F(IntentAnalysis, MatchesInResolutionOrderWithSortedKeys) {
  const AnalysisAnswer a = ask(R"({"query": "  Rain and WEATHER ", "other": 1})");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.content_type, "application/json");
  EXPECT_EQ(a.body,
            R"({"data":{"matches":[)"
            R"({"confidence":0.800000011920929,"keyword":"rain","parameters":"{\"units\": \"metric\"}",)"
            R"("server":"weather","tool":"radar"},)"
            R"({"confidence":0.800000011920929,"keyword":"weather","parameters":null,"server":"weather",)"
            R"("tool":"forecast"}],"query":"  Rain and WEATHER "},"ok":true})");
}

TEST_F(IntentAnalysis, NoMatchIsA500NamingTheQuery) {
  const AnalysisAnswer a = ask(R"({"query":"Snow?"})");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.content_type, "application/json");
  EXPECT_EQ(a.body,
            R"({"error":"No intent found for query: 'Snow?'\nAvailable keywords: rain, weather\nUse: qo intent )"
            R"(list","ok":false})");
}

TEST_F(IntentAnalysis, IntentCommandsChangeNoMapping) {
  const Strings before = stored();
  const AnalysisAnswer added = ask(R"({"query":"add intent mapping: x → y::z"})");
  EXPECT_EQ(added.status, 500);
  EXPECT_TRUE(added.body.starts_with(R"({"error":"No intent found for query: 'add intent mapping: x → y::z')"))
      << added.body;
  // A removal that names a keyword is looked up like any other sentence.
  const AnalysisAnswer removed = ask(R"({"query":"remove intent rain"})");
  EXPECT_EQ(removed.status, 200);
  EXPECT_NE(removed.body.find(R"("keyword":"rain")"), std::string::npos) << removed.body;
  EXPECT_EQ(stored(), before);
  const AnalysisAnswer listed = ask(R"({"query":"list intents"})");
  EXPECT_EQ(listed.status, 500);
  EXPECT_NE(listed.body.find("INTENT MAPPINGS"), std::string::npos) << listed.body;
}

TEST_F(IntentAnalysis, BodiesThatAreNotAQueryObjectAreRefused) {
  for (const char* body : {"", "not json", "[]", R"("rain")", "{}", R"({"query":5})", R"({"query":null})"}) {
    const AnalysisAnswer a = ask(body);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_EQ(a.content_type, "text/plain") << body;
    EXPECT_FALSE(a.body.empty()) << body;
  }
  EXPECT_NE(ask("{}").body.find("query"), std::string::npos);
}

TEST(IntentAnalysisJson, NonFiniteConfidenceIsNull) {
  std::vector<IntentMatch> matches{
      {"s", "t", "k", std::nullopt, 2, std::numeric_limits<float>::quiet_NaN()},
      {"s", "t", "k", "not json", 0, std::numeric_limits<float>::infinity()},
      {"s", "t", "k", std::nullopt, 0, 1.0f},
  };
  EXPECT_EQ(matches_to_json(matches).dump(),
            R"([{"confidence":null,"keyword":"k","parameters":null,"server":"s","tool":"t"},)"
            R"({"confidence":null,"keyword":"k","parameters":"not json","server":"s","tool":"t"},)"
            R"({"confidence":1.0,"keyword":"k","parameters":null,"server":"s","tool":"t"}])");
}

}  // namespace
}  // namespace orv::brain_loader
