// Keyword scores, the ranking of keyword rows, the help-skill filter and
// the routed selection, as tables of cases.
#include "brain_loader/intent_select.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "brain_loader/loader.h"
#include "support/scoped_env.h"

namespace orv::brain_loader {
namespace {

struct ScoreCase {
  const char* sentence;
  const char* keyword;
  std::optional<float> score;
};

TEST(KeywordScore, Cases) {
  const ScoreCase cases[] = {
      {"show db size", "db", 0.8f},
      {"dbx status", "db", std::nullopt},  // inside a word, only two alphanumerics
      {"cpus", "cpu", std::nullopt},
      {"diskspace", "disk", 0.5f},
      {"my diskspace and disks", "disks", 0.5f},  // only the first occurrence may stand alone
      {"a b c", "a", std::nullopt},               // one letter never scores
      {"x", "x", std::nullopt},
      {"check cpu", "check cpu", 1.0f},
      {"check cpu", "CPU", 0.8f},  // the keyword is lower-cased
      {"cpu", "cpu", 1.0f},
      {"cpu,load", "cpu", 0.8f},
      {"(cpu)", "cpu", 0.8f},
      {"--", "--", std::nullopt},  // no alphanumerics at all
      {"getxcpu now", "get_cpu", std::nullopt},
      {"use get_cpu now", "get_cpu", 0.8f},
      {"das größe", "größe", 0.8f},
      {"dasgröße", "größe", 0.5f},  // five alphanumerics counted by Unicode
      {"xéé", "éé", std::nullopt},  // two, not more than three
      {"memory", "", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(keyword_match_score(c.sentence, c.keyword), c.score)
        << "keyword '" << c.keyword << "' in '" << c.sentence << "'";
}

IntentMatch match(std::string server, std::string tool, float confidence,
                  std::optional<std::string> parameters = std::nullopt,
                  std::string keyword = "kw") {
  return IntentMatch{
      std::move(server), std::move(tool), std::move(keyword), std::move(parameters), 0, confidence};
}
IntentMatch skill(const std::string& name, float confidence, const char* tool = "qc_load_skill") {
  return match("skills", tool, confidence, "{\"skill_name\": \"" + name + "\"}");
}

std::vector<std::string> tools_of(const std::vector<IntentMatch>& matches) {
  std::vector<std::string> out;
  for (const auto& m : matches)
    out.push_back(m.tool_name + (m.tool_parameters ? *m.tool_parameters : ""));
  return out;
}

TEST(HelpSkill, RecognisesOnlyTheNamedSkillsOfASkillLoader) {
  EXPECT_TRUE(is_help_skill(skill("hello", 0.5f)));
  EXPECT_TRUE(is_help_skill(skill("qo-hello", 0.5f, "ld4_load_skill")));
  EXPECT_TRUE(is_help_skill(skill("hello-world", 0.5f)));
  EXPECT_FALSE(is_help_skill(skill("Hello", 0.5f)));
  EXPECT_FALSE(is_help_skill(skill("deploy", 0.5f)));
  EXPECT_FALSE(is_help_skill(match("s", "other_tool", 0.5f, "{\"skill_name\": \"hello\"}")));
  EXPECT_FALSE(is_help_skill(match("s", "qc_load_skill", 0.5f, "not json")));
  EXPECT_FALSE(is_help_skill(match("s", "qc_load_skill", 0.5f, "{\"skill_name\": 3}")));
  EXPECT_FALSE(is_help_skill(match("s", "qc_load_skill", 0.5f)));
}

struct FilterCase {
  std::vector<IntentMatch> in;
  std::vector<std::string> out;
  const char* line;  // standard error
};

TEST(HelpSkill, FilterDropsTheHelpSkillWhenSomethingRealMatched) {
  const std::string hello = "qc_load_skill{\"skill_name\": \"hello\"}";
  const FilterCase cases[] = {
      {{skill("hello", 0.9f), match("m", "get_cpu", 0.8f)},
       {"get_cpu"},
       "[Routing] help skill dropped: the message also matched a tool\n"},
      {{skill("hello", 0.9f), skill("deploy", 0.6f, "ld4_load_skill")},
       {"ld4_load_skill{\"skill_name\": \"deploy\"}"},
       "[Routing] help skill dropped: the message also matched another skill\n"},
      {{skill("hello", 0.9f)}, {hello}, ""},
      {{}, {}, ""},
      {{match("m", "a", 0.9f), match("m", "b", 0.8f)}, {"a", "b"}, ""},
  };
  for (const auto& c : cases) {
    auto matches = c.in;
    ::testing::internal::CaptureStderr();
    BrainLoader::filter_help_skill(matches);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(tools_of(matches), c.out);
  }
}

struct SelectCase {
  const char* name;
  std::vector<IntentMatch> candidates;
  bool allow_fan;
  bool confident;
  std::vector<std::string> chosen;
};

TEST(RoutedSelection, Cases) {
  const SelectCase cases[] = {
      {"none", {}, true, false, {}},
      {"top alone without fan",
       {match("s", "a", 0.9f), match("s", "b", 0.85f), match("s", "c", 0.7f),
        match("s", "d", 0.2f)},
       false,
       true,
       {"a"}},
      {"fan of two tools",
       {match("s", "a", 0.55f), match("s", "b", 0.52f)},
       true,
       true,
       {"a", "b"}},
      {"same tool twice is no fan",
       {match("s", "a", 0.55f), match("s", "a", 0.52f)},
       true,
       true,
       {"a"}},
      {"fan needs every one at 0.5",
       {match("s", "a", 0.9f), match("s", "b", 0.4f)},
       true,
       true,
       {"a"}},
      {"fan not allowed", {match("s", "a", 0.55f), match("t", "b", 0.52f)}, false, true, {"a"}},
      {"skill load before a better tool",
       {match("s", "a", 0.95f), skill("deploy", 0.6f)},
       true,
       true,
       {"qc_load_skill{\"skill_name\": \"deploy\"}"}},
      {"later skill wins a tie",
       {skill("one", 0.7f), match("s", "a", 0.9f), skill("two", 0.7f)},
       true,
       true,
       {"qc_load_skill{\"skill_name\": \"two\"}"}},
      {"skill below 0.5 has no precedence",
       {match("s", "a", 0.45f), skill("deploy", 0.49f)},
       false,
       true,
       {"a"}},
      {"ld4 loader has no precedence",
       {match("s", "a", 0.95f), skill("deploy", 0.9f, "ld4_load_skill")},
       false,
       true,
       {"a"}},
      {"below 0.3", {match("s", "a", 0.29f)}, true, false, {}},
      {"at 0.3", {match("s", "a", 0.3f)}, true, true, {"a"}},
  };
  for (const auto& c : cases) {
    auto chosen = select_routed_intents(c.candidates, c.allow_fan);
    EXPECT_EQ(chosen.confident(), c.confident) << c.name;
    EXPECT_EQ(tools_of(chosen.matches), c.chosen) << c.name;
  }
}

TEST(RoutedSelection, SkillPrecedenceIsNotedOnlyUnderDebug) {
  orv::testing::EnvGuard env;
  const std::vector<IntentMatch> candidates{skill("deploy", 0.6f)};
  env.set("DEBUG", nullptr);
  ::testing::internal::CaptureStderr();
  (void)select_routed_intents(candidates, true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  env.set("DEBUG", "");
  ::testing::internal::CaptureStderr();
  (void)select_routed_intents(candidates, true);
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "🥇 [Routing] Layer-1 skill precedence: skills::qc_load_skill (kw: kw, conf: 0.60)\n");
}

MatchedMappingRow row(std::string keyword, std::string server, std::string tool, int priority,
                      std::optional<std::string> parameters = std::nullopt) {
  return MatchedMappingRow{std::move(keyword),    std::move(server), std::move(tool),
                           std::move(parameters), priority,          0};
}

std::vector<std::string> ranked(const std::vector<IntentMatch>& matches) {
  std::vector<std::string> out;
  for (const auto& m : matches)
    out.push_back(m.keyword + ">" + m.server_name + "::" + m.tool_name + "@" +
                  std::to_string(static_cast<int>(m.confidence * 100 + 0.5f)));
  return out;
}

TEST(KeywordRanking, OnlyTheTopPriorityOfAKeywordSurvives) {
  EXPECT_EQ(ranked(rank_keyword_rows({row("cpu", "m", "high", 10), row("cpu", "m", "low", 5)},
                                     "cpu now")),
            (std::vector<std::string>{"cpu>m::high@80"}));
}

TEST(KeywordRanking, OneServerToolReachedByTwoKeywordsComesFromTheBetterOne) {
  EXPECT_EQ(ranked(rank_keyword_rows(
                {row("disk", "m", "usage", 1), row("disk usage", "m", "usage", 1)}, "disk usage")),
            (std::vector<std::string>{"disk usage>m::usage@100"}));
}

TEST(KeywordRanking, SkillLoadersOfDifferentSkillsBothSurvive) {
  auto matches =
      rank_keyword_rows({row("deploy", "s", "qc_load_skill", 1, "{\"skill_name\": \"a\"}"),
                         row("release", "s", "qc_load_skill", 1, "{\"skill_name\": \"b\"}"),
                         row("ship", "s", "qc_load_skill", 1, "{\"skill_name\": \"a\"}")},
                        "deploy release ship");
  EXPECT_EQ(ranked(matches), (std::vector<std::string>{"deploy>s::qc_load_skill@80",
                                                       "release>s::qc_load_skill@80"}));
}

TEST(KeywordRanking, GroupsRankByScoreThenKeywordAndUnscoredRowsDrop) {
  auto matches = rank_keyword_rows({row("db", "s", "inside", 1),     // "dbx": no score
                                    row("memo", "s", "partial", 1),  // inside "memory": 0.5
                                    row("stats", "s", "b", 1),       // 0.8
                                    row("check", "s", "a", 1)},      // 0.8, sorts first
                                   "check memory stats dbx");
  EXPECT_EQ(ranked(matches),
            (std::vector<std::string>{"check>s::a@80", "stats>s::b@80", "memo>s::partial@50"}));
}

}  // namespace
}  // namespace orv::brain_loader
