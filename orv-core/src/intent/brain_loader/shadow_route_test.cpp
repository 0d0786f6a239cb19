// The shadow comparison on a real core file: the keyword candidates of the
// semantic router, the row and the log line each call leaves.
#include "brain_loader/shadow_route.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/core_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"

namespace orv::brain_loader {
namespace {

using orv::testing::exec;
using orv::testing::ScopedEnv;
using orv::testing::texts;
using Strings = std::vector<std::string>;

// Gives the tests an empty mapping table, one active server (`weather`) and one inactive
// (`sleepy`), so the candidates come only from what a test adds itself.
class ShadowRoute : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    // Stops here if the base set-up failed, since the next statement already uses `db_`.
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    exec(*db_,
         "DELETE FROM intent_mappings;"
         "INSERT INTO mcp_servers (name, command, args, active) VALUES ('weather', 'x', '[]', 1), "
         "('sleepy', 'x', '[]', 0);");
  }
  // The values are joined straight into the SQL text, so they must not contain a single quote.
  void mapping(const std::string& keyword, const std::string& server, const std::string& tool, int priority = 1) {
    exec(*db_, "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES ('" + keyword +
                   "', '" + server + "', '" + tool + "', " + std::to_string(priority) + ")");
  }
  // Renders a candidate as server::tool@keyword=score. `std::to_string` writes six decimals, which
  // is why a score of 0.8 is expected as "0.800000".
  Strings candidates(std::string_view query) {
    Strings out;
    for (const auto& c : shadow_keyword_candidates(*db_, query))
      out.push_back(c.server_name + "::" + c.tool_name + "@" + c.matched_text + "=" + std::to_string(c.score));
    return out;
  }
  // Runs the shadow and returns what it wrote to standard error.
  std::string run(std::string_view query, const std::vector<IntentMatch>& v1 = {}) {
    ::testing::internal::CaptureStderr();
    // Runs between the start and the end of the capture, so the returned text is what this one
    // call wrote.
    shadow_route(*db_, query, v1);
    return ::testing::internal::GetCapturedStderr();
  }
  // `ifnull` is needed because joining a NULL with || would make the whole line NULL. Only the
  // type of `elapsed_ms` is read, as its value differs from run to run.
  Strings rows() {
    return texts(*db_,
                 "SELECT query || '|' || v1_kind || '|' || ifnull(v1_choice, 'NULL') || '|' || v2_kind || '|' "
                 "|| ifnull(v2_choice, 'NULL') || '|' || ifnull(v2_score, 'NULL') || '|' || agree || '|' || "
                 "typeof(elapsed_ms) FROM router_v2_shadow ORDER BY id");
  }
  // The matched text is a fixed "kw", since these tests compare kinds and tools and not the
  // keyword v1 found.
  static IntentMatch v1(std::string server, std::string tool, float confidence) {
    return IntentMatch{std::move(server), std::move(tool), "kw", std::nullopt, 0, confidence};
  }
  // Keeps the tests on the keyword leg alone; the test that wants the semantic leg sets the
  // variable itself.
  ScopedEnv semantic_{"ORV_ROUTER_V2_SHADOW_SEMANTIC", nullptr};
};

// With no candidates on either side the kinds match and both choices are empty, which counts as
// agreement. The query is stored with its capitals, although matching uses a lower-cased copy.
TEST_F(ShadowRoute, NothingOnEitherSideAgrees) {
  const std::string line = run("Hello There");
  // The milliseconds are matched by a pattern because they vary.
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[router-v2-shadow\] v1=nomatch:- v2=nomatch:- agree=1 \(\d+ms\)\n)")))
      << line;
  EXPECT_EQ(rows(), (Strings{"Hello There|nomatch|NULL|nomatch|NULL|NULL|1|integer"}));
  run("again");
  EXPECT_EQ(rows().size(), 2u);  // one row per call
}

TEST_F(ShadowRoute, BothSidesChooseTheSameTool) {
  mapping("weather", "weather", "forecast");
  // The capitals in the query must not matter: the lower-case keyword `weather` still has to
  // match.
  const std::string line = run("What's the WEATHER today", {v1("weather", "forecast", 0.8f)});
  EXPECT_TRUE(line.starts_with(
      "[router-v2-shadow] v1=confident:weather::forecast v2=confident:weather::forecast agree=1 ("))
      << line;
  // The score is 0.8 as a float widened to double, so SQLite prints 0.800000011920929 and not 0.8.
  EXPECT_EQ(rows(), (Strings{"What's the WEATHER today|confident|weather::forecast|confident|"
                             "weather::forecast|0.800000011920929|1|integer"}));
}

TEST_F(ShadowRoute, DifferentDecisionsDisagree) {
  mapping("rain", "weather", "forecast");
  // v2 finds a tool where v1 found none.
  EXPECT_TRUE(run("rain later").starts_with(
      "[router-v2-shadow] v1=nomatch:- v2=confident:weather::forecast agree=0 ("));
  // Both confident, on different tools.
  EXPECT_TRUE(run("rain later", {v1("weather", "radar", 1.0f)})
                  .starts_with("[router-v2-shadow] v1=confident:weather::radar v2=confident:weather::forecast agree=0 ("));
  // v1 ambiguous between close matches of one tool.
  EXPECT_TRUE(run("quiet", {v1("a", "b", 0.8f), v1("a", "b", 0.75f)})
                  .starts_with("[router-v2-shadow] v1=confident:a::b v2=nomatch:- agree=0 ("));
  // Rows are read in id order, so the last one belongs to the third run. Its two v1 matches, 0.8
  // and 0.75, name the same tool and are therefore reported as confident.
  EXPECT_EQ(rows().back(), "quiet|confident|a::b|nomatch|NULL|NULL|0|integer");
}

// Seven mappings go in and three candidates come out. The others fall away as a repeated tool, an
// inactive server, a keyword that only LIKE accepts, and a row whose tool name is NULL.
TEST_F(ShadowRoute, KeywordCandidates) {
  mapping("forecast", "weather", "forecast");
  mapping("forecast for rain", "weather", "forecast");  // the same tool again: one candidate
  mapping("rain", "weather", "radar");
  mapping("rain gauge", "sleepy", "gauge");  // an inactive server
  mapping("fore", "unregistered", "guess");  // a server without a row counts as active
  mapping("f%t", "weather", "wild");         // LIKE lets it through, the score does not
  exec(*db_, "INSERT INTO intent_mappings (keyword, server_name, tool_name) VALUES ('for rain', 'weather', NULL)");
  const Strings got = candidates("Forecast For Rain gauge");
  ASSERT_EQ(got.size(), 3u) << ::testing::PrintToString(got);
  // "forecast" sorts before "forecast for rain", so it is the keyword that stands for the shared
  // tool.
  EXPECT_TRUE(got[0].starts_with("weather::forecast@forecast")) << got[0];
  EXPECT_EQ(got[1], "weather::radar@rain=0.800000");
  // "fore" is read first in keyword order but ends last, because its score of 0.5 is the lowest.
  EXPECT_EQ(got[2], "unregistered::guess@fore=0.500000");
}

TEST_F(ShadowRoute, OnlyTheTopPriorityOfAKeywordGroup) {
  // Files whose mappings are keyed by more than the keyword hold groups.
  exec(*db_,
       "DROP TABLE intent_mappings;"
       "CREATE TABLE intent_mappings (keyword TEXT, server_name TEXT NOT NULL, tool_name TEXT, "
       "priority INTEGER DEFAULT 1, tool_parameters TEXT);");
  // The four rows share one keyword and so form one group with top priority 9; the rows at 5 and
  // -3 must not appear. The keyword is the whole query, which gives both remaining rows a score of
  // 1.
  mapping("cpu", "mon", "low", 5);
  mapping("cpu", "mon", "high", 9);
  mapping("cpu", "other", "also_high", 9);
  mapping("cpu", "mon", "neg", -3);
  EXPECT_EQ(candidates("cpu"), (Strings{"mon::high@cpu=1.000000", "other::also_high@cpu=1.000000"}));
}

// With the leg switched on but no runtime library named, the semantic step has to end in a plain
// no match, and the line must still be written.
TEST_F(ShadowRoute, SemanticLegThatCannotEmbedFindsNothing) {
  ScopedEnv on("ORV_ROUTER_V2_SHADOW_SEMANTIC", "1");
  ScopedEnv no_lib("ORT_DYLIB_PATH", nullptr);
  const std::string err = run("no keyword here");
  EXPECT_NE(err.find("[router-v2-shadow] v1=nomatch:- v2=nomatch:- agree=1 ("), std::string::npos) << err;
}

TEST_F(ShadowRoute, TheLineIsWrittenWhenTheTableCannotTakeTheRow) {
  // Puts a table of the right name but without the expected columns in place, so the insert has
  // nothing to write to.
  exec(*db_, "DROP TABLE IF EXISTS router_v2_shadow; CREATE TABLE router_v2_shadow (x)");
  EXPECT_TRUE(run("hi").starts_with("[router-v2-shadow] v1=nomatch:- v2=nomatch:- agree=1 ("));
  // The count shows that the row was really rejected, so the line checked above did not depend on
  // it.
  EXPECT_EQ(orv::testing::one(*db_, "SELECT COUNT(*) FROM router_v2_shadow"), "0");
}

}  // namespace
}  // namespace orv::brain_loader
