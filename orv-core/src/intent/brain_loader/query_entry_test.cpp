// The query entry against a real core file and the fixture MCP server over
// stdio: keyword routing to one intent and to phases, the fallback of a
// failed intent, the directive of the primary run, the "/skill" and
// "[NO_SKILLS]" forms, the recall suppression, the way to the intent stage
// with its shadow routing call, and the semantic pass through the matcher
// seam. Also the two small rules of the entry.
#include "brain_loader/query_entry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "support/brain_project.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"

namespace orv::brain_loader {
namespace {

using json = nlohmann::json;
using orv::testing::exec;
using orv::testing::one;

// Builds a candidate as routing would return it. The phase defaults to 0, so candidates without
// one of their own share a single phase, and the keyword simply repeats the tool name.
IntentMatch match(std::string server, std::string tool, float confidence, std::int32_t phase = 0,
                  std::optional<std::string> parameters = std::nullopt) {
  IntentMatch m;
  m.server_name = std::move(server);
  m.tool_name = std::move(tool);
  m.keyword = m.tool_name;
  m.tool_parameters = std::move(parameters);
  m.execution_phase = phase;
  m.confidence = confidence;
  return m;
}

TEST(AllRecallRoutes, EveryEntryMustBeARecallRoute) {
  struct Case {
    const char* name;
    std::vector<IntentMatch> matches;
    bool expected;
  };
  // The rows that cross a recall server with a router tool, and the other way round, show that
  // server and tool are judged as a pair. The mixed row shows that one other route is enough to
  // make the answer false.
  const std::vector<Case> cases{
      {"empty", {}, false},
      {"router complete", {match("orv-llm-router", "complete", 1)}, true},
      {"router chat", {match("orv-llm-router", "chat", 1)}, true},
      {"recall search", {match("orv-recall", "search_memory", 1)}, true},
      {"all three",
       {match("orv-llm-router", "complete", 1), match("orv-llm-router", "chat", 1),
        match("orv-recall", "search_memory", 1)},
       true},
      {"one other among them",
       {match("orv-recall", "search_memory", 1), match("monitor", "get_cpu", 1)},
       false},
      {"recall server, router tool", {match("orv-recall", "chat", 1)}, false},
      {"router server, recall tool", {match("orv-llm-router", "search_memory", 1)}, false},
      {"case matters", {match("ORV-recall", "search_memory", 1)}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(all_recall_routes(c.matches), c.expected) << c.name;
}

TEST(RouterV2Shadow, OnlyTheExactLowerCaseOffWordsSwitchItOff) {
  for (const char* off : {"0", "no", "off", "false"})
    EXPECT_FALSE(router_v2_shadow_enabled(off)) << off;
  // These are near misses: "nope" only begins with an off word, " off" and "off " show that blanks
  // are not trimmed, and "OFF" that case counts.
  for (const char* on : {"False", "OFF", "No", "1", "", " off", "off ", "true", "nope"})
    EXPECT_TRUE(router_v2_shadow_enabled(on)) << on;
  EXPECT_TRUE(router_v2_shadow_enabled(std::nullopt));

  // Cleared first, so that a value set on the machine running the tests cannot decide the result.
  orv::testing::ScopedEnv unset("ORV_ROUTER_V2_SHADOW", nullptr);
  EXPECT_TRUE(router_v2_shadow_enabled());
  orv::testing::ScopedEnv off("ORV_ROUTER_V2_SHADOW", "off");
  EXPECT_FALSE(router_v2_shadow_enabled());
}

// ---------------------------------------------------------------------------
// The entry over the fixture server.

class QueryEntry : public orv::testing::BrainProjectTest {
 protected:
  // The order matters: the base fixture provides the database, the answers file must exist before
  // the server is registered with its path, and the loader is opened once everything is in place.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BrainProjectTest::SetUp());
    // Settings of the machine are removed so that they cannot steer a test. With
    // ORV_ROUTER_V2_SHADOW unset the shadow call is on, which is why the tests below expect its
    // rows.
    for (const char* name :
         {"ORV_BRAIN_MEMORY_ACTIVE_SCOPE", "ORV_BRAIN_MEMORY_ACTIVE_PROJECT", "ORV_MEMORY_ROOT",
          "ORT_DYLIB_PATH", "ORV_WORKER_SOCKET_SEARCH", "ORV_ROUTER_V2_SHADOW"})
      env_.set(name, nullptr);
    env_.set("ORV_AUTO_UPDATE", "off");
    log_fixture_calls();
    // Leaves only the mappings that a test adds through map(), so the candidate counts are exact.
    exec(*db_, "DELETE FROM intent_mappings");
    // The phase column joins a core file the first time mappings are
    // matched; the tests write it before that.
    exec(*db_, "ALTER TABLE intent_mappings ADD COLUMN execution_phase INTEGER");
    // The next step named by the "chained" tool. It leads to a tool only in a test that maps the
    // keyword "disk".
    const json directive{
        {"execution_type", "immediate"}, {"user_choice_required", false}, {"next_intent", "disk"}};
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the server is added. The list of pairs that each start with a string becomes a JSON object
    // with the tool names as keys.
    std::ofstream(answers_path()) << json{
        {"get_cpu", "CPU usage: 12%"},
        {"get_disk", "Disk: 40% used"},
        {"chained", {{"content", {{{"type", "text"}, {"text", "first step"}}}}, {"orchestration", directive}}},
    }.dump();
    ASSERT_NO_FATAL_FAILURE(
        add_fixture_server("monitor", {"--brain-tools", "--answers", answers_path().string()}));
    open_loader();
  }
  std::filesystem::path answers_path() const { return dir_.path() / "answers.json"; }

  // The priority is fixed at 1, so the tests differ only in keyword, tool, phase and parameters.
  // Missing parameters are stored as NULL rather than as an empty text.
  void map(std::string_view keyword, std::string_view server, std::string_view tool, int phase = 0,
           std::optional<std::string_view> parameters = std::nullopt) {
    exec(*db_,
         "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority, execution_phase, "
         "tool_parameters) VALUES ('" +
             std::string(keyword) + "', '" + std::string(server) + "', '" + std::string(tool) +
             "', 1, " + std::to_string(phase) + ", " +
             (parameters ? "'" + std::string(*parameters) + "'" : std::string("NULL")) + ")");
  }

  struct Run {
    Result<BrainLoader::IntentAnswer> answer;
    std::string err;
  };
  // Without matchers this goes through process_query and the loader's own candidate sources; with
  // them it takes the seam. Standard error is captured around the call alone, and the capture ends
  // as the result is built.
  Run run(std::string_view query, BrainLoader::QueryOptions options = {},
          const std::optional<QueryMatchers>& matchers = std::nullopt) {
    ::testing::internal::CaptureStderr();
    auto answer = matchers ? process_query_with(*loader_, query, options, *matchers)
                           : loader_->process_query(query, options);
    return {std::move(answer), ::testing::internal::GetCapturedStderr()};
  }
  static BrainLoader::QueryOptions clean() {
    BrainLoader::QueryOptions options;
    options.clean = true;
    return options;
  }
  // The keyword source answers `keyword`, the semantic source `semantic`
  // (none: an error).
  static QueryMatchers seam(std::vector<IntentMatch> keyword,
                            std::optional<std::vector<IntentMatch>> semantic = {}) {
    // Each function owns a copy of its list, so the matchers do not depend on the caller's
    // vectors. The sentence is ignored: the same candidates come back for any query.
    return QueryMatchers{
        [keyword](std::string_view) -> Result<std::vector<IntentMatch>> { return keyword; },
        [semantic](std::string_view) -> Result<std::vector<IntentMatch>> {
          if (!semantic) return fail("no model");
          return *semantic;
        },
    };
  }

  // The tools in the order the fixture server logged them. The log grows over a test, so a test
  // that needs the calls of one run removes the file first.
  std::vector<std::string> tools_called() const {
    std::vector<std::string> out;
    for (const auto& call : arrived()) out.push_back(call["tool"].get<std::string>());
    return out;
  }
  int count(std::string_view sql) { return std::stoi(one(*db_, sql)); }
  int sessions() { return count("SELECT COUNT(*) FROM conversation_sessions"); }
  // A session without an end time is still open. Zero after a run shows that the path taken closed
  // what it started.
  int open_sessions() {
    return count("SELECT COUNT(*) FROM conversation_sessions WHERE end_time IS NULL");
  }
  int entries() { return count("SELECT COUNT(*) FROM conversation_entries"); }
  int shadow_rows() { return count("SELECT COUNT(*) FROM router_v2_shadow"); }
};

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

TEST_F(QueryEntry, OneKeywordIntentWritesTheRoutingLineAndAnswersWithTheToolsText) {
  map("cpu", "monitor", "get_cpu");
  auto r = run("cpu usage", clean());
  ASSERT_TRUE(r.answer) << r.answer.error().chain();
  EXPECT_TRUE(
      has(r.err, "[Routing] query=\"cpu usage\" candidates=1 scores=[monitor::get_cpu=0.80]\n"))
      << r.err;
  EXPECT_TRUE(has(r.err, "[brain-diag] mem_prefetch_ms=")) << r.err;
  EXPECT_EQ(r.answer->first, "CPU usage: 12%\n");
  // The sole mapping gives one candidate, which runs by itself: one record, one call, no phases.
  ASSERT_EQ(r.answer->second.size(), 1u);
  const auto& record = r.answer->second[0];
  EXPECT_EQ(record.server_name, "monitor");
  EXPECT_EQ(record.tool_name, "get_cpu");
  EXPECT_EQ(record.parameters, json::object());
  EXPECT_TRUE(record.success);
  EXPECT_EQ(tools_called(), std::vector<std::string>{"get_cpu"});
  // One session, recorded and closed.
  EXPECT_EQ(sessions(), 1);
  EXPECT_EQ(open_sessions(), 0);
  EXPECT_EQ(entries(), 1);
  // The shadow call is made for a matched sentence too, not just for one that finds nothing.
  EXPECT_EQ(shadow_rows(), 1);

  // The same query without the clean option puts a heading with the run time before the text. The
  // time varies, so the checks stop before it and resume after it.
  auto plain = run("cpu usage");
  ASSERT_TRUE(plain.answer) << plain.answer.error().chain();
  EXPECT_TRUE(plain.answer->first.starts_with("📋 **monitor::get_cpu** (")) << plain.answer->first;
  EXPECT_TRUE(has(plain.answer->first, "ms)\nCPU usage: 12%\n\n")) << plain.answer->first;
}

TEST_F(QueryEntry, IntentsInTwoPhasesRunTheLowerPhaseFirstAndAreComposed) {
  // The keywords are mapped and spoken with cpu first, but its phase is 2. Only ordering by phase
  // can put get_disk first in the calls, the path and the records.
  map("cpu", "monitor", "get_cpu", 2);
  map("disk", "monitor", "get_disk", 1);
  auto r = run("cpu and disk");
  ASSERT_TRUE(r.answer) << r.answer.error().chain();
  EXPECT_EQ(tools_called(), (std::vector<std::string>{"get_disk", "get_cpu"}));
  const std::string& out = r.answer->first;
  EXPECT_TRUE(out.starts_with("🎯 **Orchestrated Execution Complete**\n")) << out;
  EXPECT_TRUE(has(out, "📋 **Execution Path:**\n1. monitor::get_disk\n2. monitor::get_cpu\n\n"))
      << out;
  const auto step1 = out.find("## Step 1\nDisk: 40% used");
  const auto step2 = out.find("## Step 2\nCPU usage: 12%");
  ASSERT_NE(step1, std::string::npos) << out;
  ASSERT_NE(step2, std::string::npos) << out;
  EXPECT_LT(step1, step2);
  EXPECT_TRUE(out.ends_with("✅ **Completed 2 orchestrated steps**\n")) << out;
  ASSERT_EQ(r.answer->second.size(), 2u);
  EXPECT_EQ(r.answer->second[0].tool_name, "get_disk");
  EXPECT_EQ(r.answer->second[1].tool_name, "get_cpu");

  // In clean form the two outputs are joined with nothing between them: the adjacent literals make
  // "Disk: 40% usedCPU usage: 12%", without a final newline.
  auto joined = run("cpu and disk", clean());
  ASSERT_TRUE(joined.answer) << joined.answer.error().chain();
  EXPECT_EQ(joined.answer->first,
            "Disk: 40% used"
            "CPU usage: 12%");
}

TEST_F(QueryEntry, AFailedBranchOfAPhaseStillYieldsARecordAndAnErrorSection) {
  map("cpu", "monitor", "get_cpu");
  // Both mappings are in phase 0, so the failing tool runs beside the working one and must not
  // take its result away.
  map("broken", "monitor", "tool_error", 0, R"({"text":"disk on fire"})");
  auto r = run("cpu broken", clean());
  ASSERT_TRUE(r.answer) << r.answer.error().chain();
  ASSERT_EQ(r.answer->second.size(), 2u);
  // The test does not rely on the order of two records from one phase; it finds the failed one by
  // its tool name.
  const auto& failed =
      r.answer->second[0].tool_name == "tool_error" ? r.answer->second[0] : r.answer->second[1];
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.execution_time_ms, 0u);
  EXPECT_EQ(failed.parameters, json::object());
  ASSERT_TRUE(failed.error_message);
  EXPECT_TRUE(has(*failed.error_message, "disk on fire")) << *failed.error_message;
  // The same failure text is expected in three places: the record's message, its result and the
  // answer's error section.
  EXPECT_EQ(failed.result, json({{"error", *failed.error_message}}));
  EXPECT_TRUE(has(r.answer->first, "❌ Error: " + *failed.error_message)) << r.answer->first;
  EXPECT_TRUE(has(r.answer->first, "CPU usage: 12%")) << r.answer->first;
}

TEST_F(QueryEntry, AFailedPrimaryTriesTheFirstOtherCandidateFromPointThree) {
  // At 0.90 this is the intent routing chooses in each case, and it always fails. The other
  // candidates matter only as fallbacks.
  const auto broken = match("monitor", "tool_error", 0.9f, 0, R"({"text":"first broke"})");
  struct Case {
    const char* name;
    std::vector<IntentMatch> keyword;
    std::vector<std::string> calls;
    std::string answer;
    std::string fallback_line;  // "" for none
    std::string suppressed;     // what the empty answer says on standard error
  };
  // In the first case the 0.35 entry is the failed tool itself and is passed over, so get_cpu at
  // 0.40 runs. In the second, 0.29 is below the floor of 0.30. In the third, the same tool name on
  // another server counts as a different intent, and exactly 0.30 is enough.
  const std::vector<Case> cases{
      {"fallback at 0.40 runs",
       {broken, match("monitor", "tool_error", 0.35f), match("monitor", "get_cpu", 0.4f)},
       {"tool_error", "get_cpu"},
       "CPU usage: 12%\n",
       "[Routing] Primary monitor::tool_error failed (first broke), trying fallback "
       "monitor::get_cpu (conf: 0.40)\n",
       ""},
      {"the only other candidate at 0.29 gives none",
       {broken, match("monitor", "get_cpu", 0.29f)},
       {"tool_error"},
       "",
       "",
       "[orchestration] all steps failed, suppressing from context: first broke\n"},
      {"both fail",
       {broken, match("other", "tool_error", 0.3f, 0, R"({"text":"second broke"})")},
       {"tool_error", "tool_error"},
       "",
       "[Routing] Primary monitor::tool_error failed (first broke), trying fallback "
       "other::tool_error (conf: 0.30)\n",
       "[orchestration] all steps failed, suppressing from context: Primary: first broke; "
       "Fallback: second broke\n"},
  };
  ASSERT_NO_FATAL_FAILURE(add_fixture_server("other", {"--brain-tools"}));
  // Opened again so that the loader works with the server just added.
  open_loader();
  for (const auto& c : cases) {
    // Starts each case with an empty call log; otherwise the calls of the case before would be
    // counted again.
    std::filesystem::remove(log_path());
    auto r = run("anything", clean(), seam(c.keyword));
    ASSERT_TRUE(r.answer) << c.name << ": " << r.answer.error().chain();
    EXPECT_EQ(tools_called(), c.calls) << c.name;
    EXPECT_EQ(r.answer->first, c.answer) << c.name;
    // The fallback line must appear exactly when a fallback is tried, so its absence is checked as
    // well.
    EXPECT_EQ(has(r.err, "[Routing] Primary"), !c.fallback_line.empty()) << c.name << ": " << r.err;
    if (!c.fallback_line.empty()) {
      EXPECT_TRUE(has(r.err, c.fallback_line)) << c.name << ": " << r.err;
    }
    if (!c.suppressed.empty()) {
      EXPECT_TRUE(has(r.err, c.suppressed)) << c.name << ": " << r.err;
    }
    // The error text never reaches the answer.
    EXPECT_FALSE(has(r.answer->first, "broke")) << c.name;
  }
}

TEST_F(QueryEntry, ThePrimarysDirectiveIsFollowedAFallbacksIsNot) {
  map("disk", "monitor", "get_disk");
  map("chain", "monitor", "chained");
  // The sentence does not contain "disk", so the get_disk call can only come from the directive of
  // the chained tool.
  auto followed = run("chain it", clean());
  ASSERT_TRUE(followed.answer) << followed.answer.error().chain();
  EXPECT_EQ(tools_called(), (std::vector<std::string>{"chained", "get_disk"}));
  // Each output ends with a newline of its own here, unlike the outputs of parallel intents in
  // clean form.
  EXPECT_EQ(followed.answer->first, "first step\nDisk: 40% used\n");
  EXPECT_EQ(followed.answer->second.size(), 2u);

  std::filesystem::remove(log_path());
  // The "disk" mapping is still there, so the directive could be resolved; get_disk stays uncalled
  // because a fallback's directive is ignored.
  auto fallback =
      run("anything", clean(),
          seam({match("monitor", "tool_error", 0.9f), match("monitor", "chained", 0.4f)}));
  ASSERT_TRUE(fallback.answer) << fallback.answer.error().chain();
  EXPECT_EQ(tools_called(), (std::vector<std::string>{"tool_error", "chained"}));
  EXPECT_EQ(fallback.answer->first, "first step\n");
}

TEST_F(QueryEntry, TheExplicitSkillForm) {
  // Both begin with the full prefix and are empty after trimming, the second with blanks and a
  // tab.
  for (const char* query : {"/skill ", "/skill    \t "}) {
    auto r = run(query);
    ASSERT_TRUE(r.answer) << query;
    EXPECT_EQ(r.answer->first, "Usage: /skill <name> [context]") << query;
    EXPECT_TRUE(r.answer->second.empty()) << query;
  }
  // The usage answer is given before the session starts, so it leaves no row and calls no tool.
  EXPECT_EQ(sessions(), 0);
  EXPECT_TRUE(arrived().empty());

  // No skill loader answers here: the intent stage gets the name's words.
  map("deploy app", "monitor", "get_disk");
  // The name is looked up as "deploy app", which is the mapped keyword. The missing routing line
  // shows that the intent stage answered without the query's own routing.
  auto fallen = run("/skill deploy-app", clean());
  ASSERT_TRUE(fallen.answer) << fallen.answer.error().chain();
  EXPECT_TRUE(has(fallen.answer->first, "Disk: 40% used")) << fallen.answer->first;
  EXPECT_FALSE(has(fallen.err, "[Routing] query=")) << fallen.err;

  // "/skill" with no blank after it is an ordinary sentence.
  map("skill", "monitor", "get_cpu");
  auto plain = run("/skill", clean());
  ASSERT_TRUE(plain.answer) << plain.answer.error().chain();
  EXPECT_EQ(plain.answer->first, "CPU usage: 12%\n");
}

TEST_F(QueryEntry, ASkillLoadThatAnswersNoTextContinuesWithTheWholeSentence) {
  // A server standing in for the program's own tools: its answer is a tool
  // result, not a text, so the sentence is routed as it came.
  const auto own = dir_.path() / "own.json";
  std::ofstream(own) << json{{"qc_load_skill", "skill text"}}.dump();
  ASSERT_NO_FATAL_FAILURE(add_fixture_server("orv-core", {"--answers", own.string()}));
  open_loader();
  map("deploy", "monitor", "get_cpu");
  // The two blanks are deliberate: the name ends at the first one and the second stays at the
  // front of the topic, as the logged arguments show.
  auto r = run("/skill deploy-app  now please", clean());
  ASSERT_TRUE(r.answer) << r.answer.error().chain();
  const auto calls = arrived();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0],
            json({{"tool", "qc_load_skill"},
                  {"arguments", {{"skill_name", "deploy-app"}, {"topic", " now please"}}}}));
  EXPECT_EQ(calls[1]["tool"], "get_cpu");
  // After the skill call the sentence is routed with its prefix and both blanks, and it is the
  // word "deploy" inside it that matches.
  EXPECT_TRUE(has(r.err, "[Routing] query=\"/skill deploy-app  now please\" candidates=1"))
      << r.err;
  EXPECT_EQ(r.answer->first, "CPU usage: 12%\n");
}

TEST_F(QueryEntry, NoSkillsBeforeASkillsOnlyMatchAnswersEmpty) {
  map("deploy", "orv-core", "qc_load_skill", 0, R"({"skill_name":"deploy"})");
  // DEBUG is set for this one run, because most of the lines checked below are debug notes.
  env_.set("DEBUG", "");
  auto r = run("[NO_SKILLS] deploy the site");
  env_.set("DEBUG", nullptr);
  ASSERT_TRUE(r.answer) << r.answer.error().chain();
  EXPECT_TRUE(has(r.err, "🎯 **ORCHESTRATED EXECUTION** (v")) << r.err;
  EXPECT_TRUE(has(r.err, ") [skills suppressed]\nQuery: deploy the site\n")) << r.err;
  EXPECT_TRUE(has(r.err, "[P19] Suppressed 1 skill intent(s) from long query\n")) << r.err;
  EXPECT_TRUE(has(
      r.err, "[P19] All intents were skills — returning no-match for conversational handling\n"))
      << r.err;
  EXPECT_EQ(r.answer->first, "");
  EXPECT_TRUE(r.answer->second.empty());
  EXPECT_TRUE(arrived().empty());
  // The list is emptied before the routing line would be written, so no routing line may appear.
  EXPECT_FALSE(has(r.err, "[Routing]")) << r.err;
  // The query's own session, closed, with no entry: the intent stage was
  // not asked.
  EXPECT_EQ(sessions(), 1);
  EXPECT_EQ(open_sessions(), 0);
  EXPECT_EQ(entries(), 0);

  // The prefix is dropped before routing; the other intents stay.
  map("site", "monitor", "get_disk");
  auto rest = run("[NO_SKILLS] deploy the site", clean());
  ASSERT_TRUE(rest.answer) << rest.answer.error().chain();
  EXPECT_TRUE(has(
      rest.err, "[Routing] query=\"deploy the site\" candidates=1 scores=[monitor::get_disk=0.80]"))
      << rest.err;
  EXPECT_EQ(rest.answer->first, "Disk: 40% used\n");
}

TEST_F(QueryEntry, RecallRoutesAreSkippedWhenTheCallerInjectedMemories) {
  ASSERT_NO_FATAL_FAILURE(add_fixture_server("orv-recall", {"--routing-tools"}));
  open_loader();
  map("recall", "orv-recall", "search_memory", 0, R"({"query":"tea"})");
  // The same query runs twice and differs in this option: with it the recall tool must stay
  // uncalled, without it the tool runs.
  BrainLoader::QueryOptions injected;
  injected.skip_memory_prefetch = true;
  auto skipped = run("recall tea", injected);
  ASSERT_TRUE(skipped.answer) << skipped.answer.error().chain();
  EXPECT_EQ(skipped.answer->first, "");
  EXPECT_TRUE(skipped.answer->second.empty());
  EXPECT_TRUE(arrived().empty());
  EXPECT_TRUE(has(skipped.err, "[brain-diag] mem_prefetch skipped (caller already injected)\n"))
      << skipped.err;
  EXPECT_TRUE(has(skipped.err,
                  "[BrainLoader] recall route suppressed — caller already injected memories "
                  "(skipping orv-recall round-trip)\n"))
      << skipped.err;
  EXPECT_FALSE(has(skipped.err, "mem_prefetch_ms=")) << skipped.err;
  // The flag keeps the value of the last query after that query has ended.
  EXPECT_TRUE(loader_->caller_injected_memories);
  EXPECT_EQ(open_sessions(), 0);

  auto ran = run("recall tea", clean());
  ASSERT_TRUE(ran.answer) << ran.answer.error().chain();
  EXPECT_EQ(tools_called(), std::vector<std::string>{"search_memory"});
  // The next query, run without the option, has set the flag back.
  EXPECT_FALSE(loader_->caller_injected_memories);
}

TEST_F(QueryEntry, AnUnmatchedSentenceGoesToTheIntentStageAfterOneShadowCall) {
  struct Case {
    const char* shadow;  // ORV_ROUTER_V2_SHADOW; nullptr: unset
    int rows;
  };
  // The counts add up over the loop because the cases share one database: the shadow rows go 1, 2,
  // 2 and the sessions 2, 4, 6.
  int expected_rows = 0;
  int expected_sessions = 0;
  // "False" with a capital is not an off word, so it adds a row as the unset variable does; "off"
  // adds none.
  for (const auto& c : {Case{nullptr, 1}, Case{"False", 1}, Case{"off", 0}}) {
    env_.set("ORV_ROUTER_V2_SHADOW", c.shadow);
    auto r = run("tell me a joke");
    ASSERT_TRUE(r.answer) << r.answer.error().chain();
    EXPECT_TRUE(r.answer->first.starts_with("No intent found for query")) << r.answer->first;
    expected_rows += c.rows;
    // The query's own session and the intent stage's, both closed.
    expected_sessions += 2;
    EXPECT_EQ(shadow_rows(), expected_rows) << (c.shadow ? c.shadow : "unset");
    EXPECT_EQ(sessions(), expected_sessions);
    EXPECT_EQ(open_sessions(), 0);
    // The keyword source ends in an error here, and that path leaves before the routing line.
    EXPECT_FALSE(has(r.err, "[Routing]")) << r.err;
  }
}

TEST_F(QueryEntry, TheSemanticPassAnswersWhenTheKeywordSelectionFindsNothing) {
  // Too weak to be selected but not an empty list. That is what leads to the semantic pass: an
  // empty list would give an empty answer, and an error would go straight to the intent stage.
  const std::vector<IntentMatch> weak{match("monitor", "get_disk", 0.2f)};
  struct Case {
    const char* name;
    std::optional<std::vector<IntentMatch>> semantic;  // none: an error
    std::vector<std::string> calls;
  };
  // In the first case 0.60 and 0.55 are close, yet only the better one may run. The other three
  // cases, an error, an empty list and a candidate at 0.29, must all end in the intent stage with
  // no tool called.
  const std::vector<Case> cases{
      {"a confident semantic candidate runs alone",
       std::vector<IntentMatch>{match("monitor", "get_cpu", 0.6f),
                                match("monitor", "chained", 0.55f)},
       {"get_cpu"}},
      {"an error goes to the intent stage", std::nullopt, {}},
      {"no candidates go to the intent stage", std::vector<IntentMatch>{}, {}},
      {"weak candidates go to the intent stage",
       std::vector<IntentMatch>{match("monitor", "get_cpu", 0.29f)},
       {}},
  };
  // The line that names the semantic match is a debug note, so DEBUG has to be set for it.
  env_.set("DEBUG", "");
  int expected_sessions = 0;
  for (const auto& c : cases) {
    std::filesystem::remove(log_path());
    auto r = run("something vague", clean(), seam(weak, c.semantic));
    ASSERT_TRUE(r.answer) << c.name << ": " << r.answer.error().chain();
    EXPECT_EQ(tools_called(), c.calls) << c.name;
    EXPECT_TRUE(has(
        r.err, "[Routing] query=\"something vague\" candidates=1 scores=[monitor::get_disk=0.20]"))
        << c.name << ": " << r.err;
    if (!c.calls.empty()) {
      EXPECT_EQ(r.answer->first, "CPU usage: 12%\n") << c.name;
      EXPECT_TRUE(has(r.err, "🧠 [Embedding] Semantic match: monitor::get_cpu (conf: 0.60)\n"))
          << c.name;
      // A semantic match runs within the query's own session. The intent stage adds one of its
      // own, so the totals after the four cases are 1, 3, 5 and 7.
      expected_sessions += 1;
    } else {
      EXPECT_TRUE(r.answer->first.starts_with("No intent found for query"))
          << c.name << ": " << r.answer->first;
      expected_sessions += 2;
    }
    EXPECT_EQ(sessions(), expected_sessions) << c.name;
    EXPECT_EQ(open_sessions(), 0) << c.name;
  }
}

TEST_F(QueryEntry, AFailedSessionStartFailsTheQuery) {
  // Without its table the session cannot be started. The mapping below would match, so the empty
  // call log shows that the query stopped before any tool ran.
  exec(*db_, "DROP TABLE conversation_sessions");
  map("cpu", "monitor", "get_cpu");
  auto r = run("cpu usage");
  EXPECT_FALSE(r.answer);
  EXPECT_TRUE(arrived().empty());
  // The early answers come before the session.
  auto usage = run("/skill ");
  ASSERT_TRUE(usage.answer) << usage.answer.error().chain();
  EXPECT_EQ(usage.answer->first, "Usage: /skill <name> [context]");
}

}  // namespace
}  // namespace orv::brain_loader
