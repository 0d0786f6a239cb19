// Matched intents run against the fixture MCP server over stdio through a
// real pool and core file: the answer for people and for agents, phase
// order and one call per tool (the server's call log), the guidance drawn
// from recorded conversations, and what each sentence leaves recorded.
#include "brain_loader/intent_execution.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "conversations/recorder.h"
#include "db/database.h"
#include "db/hooks.h"
#include "support/brain_project.h"
#include "support/sql_fixture.h"

namespace orv::brain_loader {
namespace {

using json = nlohmann::json;
using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

// A separate copy of the instruction text, so that a changed wording in the program makes the
// agent tests fail.
const std::string kInstruction =
    "AI Agent Instruction: Analyze the JSON output below using the original query above. Reason "
    "about the data "
    "and provide a clear, helpful response to the user based on both the query intent and the tool "
    "results.\n";

// Arguments in the form a mapping stores them: JSON text, not a parsed value.
const std::string kParis = R"({"city":"Paris"})";

// The server is fixed to "weather". The phase defaults to 0, so matches built without one share a
// single phase.
IntentMatch match(std::string tool, std::string keyword,
                  std::optional<std::string> parameters = std::nullopt, std::int32_t phase = 0) {
  return IntentMatch{"weather", std::move(tool), std::move(keyword), std::move(parameters), phase,
                     1.0f};
}

// Gives each test a fixture server named "weather", a loader over the core file and an empty
// mapping table. run() plays the part of the intent stage, and the tests then read the answer, the
// server's call log and the database rows.
class IntentExecution : public orv::testing::BrainProjectTest {
 protected:
  void SetUp() override {
    // A fatal assertion in a called function leaves only that function; this macro also stops
    // SetUp, so no test runs on a half-built project.
    ASSERT_NO_FATAL_FAILURE(BrainProjectTest::SetUp());
    log_fixture_calls();
    const json text{{"type", "string"}};
    ASSERT_NO_FATAL_FAILURE(add_fixture_server(
        "weather", {"--routing-tools", "--brain-tools"},
        {
            {"echo", "Echoes its text", obj({{"text", text}})},
            {"sleep", "Sleeps", obj({{"ms", {{"type", "number"}}}})},
            {"get_forecast", "Weather forecast for a city", obj({{"city", text}}, {"city"})},
            {"get_memory_info", "Memory facts", obj(json::object())},
            {"send_message", "Sends a message", obj({{"to", text}, {"text", text}})},
            {"tool_error", "Fails with its text", obj({{"text", text}})},
        }));
    // The core file comes with mappings of its own; each test lists its own.
    exec(*db_, "DELETE FROM intent_mappings");
    // Opened once the server is in place. Mappings that a test adds later still show up, because
    // each answer for people lists them afresh.
    open_loader();
  }

  // The values are pasted into the SQL text, so a keyword or name must not contain a single quote.
  void add_mapping(std::string_view keyword, std::string_view tool, int priority,
                   std::string_view server = "weather") {
    exec(*db_, fmt::format(
                   "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES "
                   "('{}', '{}', '{}', {})",
                   keyword, server, tool, priority));
  }

  // Returns the id so that a test can delete the hook again; a failed insert fails the test and
  // gives 0.
  std::int64_t add_hook(std::string_view command) {
    db::NewHook hook;
    hook.name = "block";
    hook.event_name = "PreToolUse";
    hook.hook_command = command;
    auto id = db_->insert_hook(hook);
    EXPECT_TRUE(id);
    return id ? *id : 0;
  }

  // One sentence, as the intent stage hands it over: a session of its own.
  Result<BrainLoader::IntentAnswer> run(std::string_view query, std::vector<IntentMatch> matches,
                                        bool json_mode = false) {
    // Each sentence gets a new session, which the call under test is expected to close.
    auto session = loader_->conversation_recorder()->start_session();
    EXPECT_TRUE(session);
    // Overwritten by each run, so sql_session() refers to the latest sentence.
    session_ = *session;
    // The context and the separate argument carry the same session id.
    auto context = std::make_shared<ExecutionContext>();
    context->session_id = session_;
    return execute_matched_intents(*loader_, query, json_mode, std::move(matches), context,
                                   session_, std::chrono::steady_clock::now());
  }

  // Adds the quotes, so the id can be appended directly to a WHERE clause.
  std::string sql_session() const { return "'" + session_ + "'"; }

  std::string session_;
};

// The value between "⏱️ **System Overhead**: " and "ms" has two decimals.
void expect_overhead_line(const std::string& answer) {
  const std::string head = "⏱️ **System Overhead**: ";
  const auto at = answer.find(head);
  ASSERT_NE(at, std::string::npos) << answer;
  const auto end = answer.find("ms", at);
  ASSERT_NE(end, std::string::npos);
  const std::string number = answer.substr(at + head.size(), end - at - head.size());
  const auto dot = number.find('.');
  ASSERT_NE(dot, std::string::npos) << number;
  // For "12.34" the size is 5 and the dot is at 2, so 5 - 2 - 1 = 2 digits follow it.
  EXPECT_EQ(number.size() - dot - 1, 2u) << number;
  // Rules out a sign, a space or an exponent in the number.
  EXPECT_EQ(number.find_first_not_of("0123456789."), std::string::npos) << number;
}

// The overhead changes from run to run, so the answer is checked in parts: the exact text before
// the number, the shape of the number, and the exact text after it.
TEST_F(IntentExecution,
       AnswersPeopleWithTheResultTimingRemindersMappingAndGuidanceAndRecordsTheSentence) {
  add_mapping("weather", "get_forecast", 1);
  auto answer = run("weather in Paris", {match("get_forecast", "weather", kParis)});
  ASSERT_TRUE(answer) << answer.error().chain();
  const std::string& text = answer->first;

  EXPECT_TRUE(
      text.starts_with("📋 **weather**\nForecast for Paris: sunny\n⏱️ **System Overhead**: "))
      << text;
  expect_overhead_line(text);
  // Begins with the "ms" that ends the overhead line, which proves that the sections follow it in
  // this order with nothing in between.
  EXPECT_NE(text.find("ms\n\n🔔 **CONTEXTUAL REMINDERS**:\n(No contextual reminders for these tools)"
                      "\n📋 **INTENT MAPPING USED**: weather → weather::get_forecast (priority: 1)"
                      "\n🔧 **AVAILABLE INTENTS**: weather"),
            std::string::npos)
      << text;
  // One keyword of the server: no related-tools line.
  EXPECT_EQ(text.find("RELATED"), std::string::npos) << text;
  EXPECT_NE(text.find("📋 **AI AGENT TOOL INFO** (copy-paste ready commands)"), std::string::npos)
      << text;
  // The arguments in this command are those the call ran with, handed over in the map of arguments
  // per tool.
  EXPECT_NE(
      text.find("   Direct Call: ./orv-core call weather get_forecast '{\"city\":\"Paris\"}'"),
      std::string::npos)
      << text;

  // Execution records are made only when the loader has a recorder, as it does here.
  ASSERT_EQ(answer->second.size(), 1u);
  const ToolExecution& call = answer->second[0];
  EXPECT_EQ(call.server_name, "weather");
  EXPECT_EQ(call.tool_name, "get_forecast");
  EXPECT_EQ(call.parameters, json({{"city", "Paris"}}));
  EXPECT_TRUE(call.success);
  EXPECT_FALSE(call.error_message);
  EXPECT_EQ(call.result["content"][0]["text"], "Forecast for Paris: sunny");

  // One closed session holding one "qo_command" entry with its call.
  EXPECT_EQ(one(*db_, "SELECT end_time IS NOT NULL FROM conversation_sessions WHERE session_id = " +
                          sql_session()),
            "1");
  EXPECT_EQ(texts(*db_,
                  "SELECT interaction_type || '|' || user_query FROM conversation_entries WHERE "
                  "session_id = " +
                      sql_session()),
            std::vector<std::string>{"qo_command|weather in Paris"});
  // The answer is stored before the next-steps call takes it, so equality also shows that this
  // call added nothing to the text here.
  EXPECT_EQ(one(*db_, "SELECT ai_response FROM conversation_entries"), text);
  // The join leads from the execution through its entry to the session, so this also proves that
  // the three rows are linked.
  EXPECT_EQ(texts(*db_,
                  "SELECT server_name || '::' || tool_name || '|' || success FROM "
                  "conversation_tool_executions cte JOIN conversation_entries ce USING (entry_id) "
                  "WHERE ce.session_id = " +
                      sql_session()),
            std::vector<std::string>{"weather::get_forecast|1"});
}

// Uses two tools of one server and eleven mappings, one more than the list of available intents
// shows.
TEST_F(IntentExecution, ListsRemindersPerToolTheFirstTenIntentsAndTheServersRelatedKeywords) {
  add_mapping("forecast", "get_forecast", 5);
  add_mapping("weather", "get_forecast", 1);
  add_mapping("echo it", "echo", 1);
  // Creates k01 to k08 for another server at priority 0. After the three weather keywords only
  // seven places are left, so k08 must be missing.
  for (int k = 1; k <= 8; ++k) add_mapping(fmt::format("k{:02}", k), "x", 0, "other");
  // Set once for the server but expected twice in the answer, once for each of its two tools.
  ASSERT_TRUE(db_->set_reminder_message("weather", "Cities in English"));

  auto answer =
      run("weather forecast, echo it", {match("get_forecast", "weather", R"({"city":"Oslo"})"),
                                        match("echo", "echo it", R"({"text":"hi"})")});
  ASSERT_TRUE(answer) << answer.error().chain();
  const std::string& text = answer->first;
  EXPECT_TRUE(
      text.starts_with("📋 **weather**\nForecast for Oslo: sunny\n📋 **weather**\nEcho: hi\n⏱️ "
                       "**System Overhead**: "))
      << text;
  // The match came from the keyword "weather", yet the line names "forecast", the first listed
  // mapping for the same tool. The expected list has higher priorities first and equal ones in
  // alphabetical order. All three weather keywords count as related, though two of them lead to
  // the same tool.
  EXPECT_NE(
      text.find(
          "\n\n🔔 **CONTEXTUAL REMINDERS**:\n💡 **weather**: Cities in English\n💡 **weather**: "
          "Cities in English\n📋 **INTENT MAPPING USED**: forecast → weather::get_forecast "
          "(priority: 5)"
          "\n🔧 **AVAILABLE INTENTS**: forecast, echo it, weather, k01, k02, k03, k04, k05, k06, k07"
          "\n🔧 **RELATED weather TOOLS**: forecast, echo it, weather"),
      std::string::npos)
      << text;
  EXPECT_EQ(text.find("No contextual reminders"), std::string::npos);
  EXPECT_EQ(text.find("k08"), std::string::npos);
}

// The matches are given out of phase order, and echo appears twice. The later echo is dropped
// although its phase is lower, so four calls remain, one in each of the phases -1, 0, 1 and 2.
TEST_F(IntentExecution, RunsPhasesInAscendingOrderAndEachToolOnce) {
  // The debug notes must be switched on, because the test reads them from stderr.
  env_.set("DEBUG", "1");
  ::testing::internal::CaptureStderr();
  auto answer = run("do it all", {
                                     match("echo", "e2", R"({"text":"two"})", 2),
                                     match("get_forecast", "f0", R"({"city":"Oslo"})", 0),
                                     match("send_message", "m1", R"({"to":"ann","text":"x"})", 1),
                                     match("echo", "e-again", R"({"text":"dup"})", -1),
                                     match("sleep", "s-1", R"({"ms":1})", -1),
                                 });
  // Fetched before the first assertion, so that a failure does not leave the capture running;
  // GoogleTest allows one stderr capture at a time.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer) << answer.error().chain();

  std::vector<std::string> order;
  // Joins the tool name and its arguments, so order and arguments are checked together. The dump
  // sorts the keys, which is why "text" comes before "to" below.
  for (const auto& call : arrived())
    order.push_back(call["tool"].get<std::string>() + call["arguments"].dump());
  EXPECT_EQ(order, (std::vector<std::string>{R"(sleep{"ms":1})", R"(get_forecast{"city":"Oslo"})",
                                             R"(send_message{"text":"x","to":"ann"})",
                                             R"(echo{"text":"two"})"}));
  // The texts follow the order of the phases and not the order of the matches.
  EXPECT_TRUE(answer->first.starts_with(
      "📋 **weather**\nslept\n📋 **weather**\nForecast for Oslo: sunny\n📋 **weather**\nmessage sent "
      "to ann\n📋 **weather**\nEcho: two\n⏱️"))
      << answer->first;
  std::vector<std::string> recorded;
  for (const auto& call : answer->second) recorded.push_back(call.tool_name);
  EXPECT_EQ(recorded, (std::vector<std::string>{"sleep", "get_forecast", "send_message", "echo"}));

  for (const char* line :
       {"🔍 [DEBUG] Found 5 server-tool pairs\n", "🔍 [DEBUG] Executing 4 unique server-tool pairs\n",
        "🚀 [intent_based_execution] 4 phases detected, running sequentially\n",
        "⏱️ [Phase -1] Executing 1 intent(s)\n", "⏱️ [Phase 2] Executing 1 intent(s)\n"})
    EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;

  // One phase: no phase-count line.
  ::testing::internal::CaptureStderr();
  // Two matches of the same tool shrink to one call and so to one phase.
  auto single = run("echo twice",
                    {match("echo", "a", R"({"text":"a"})"), match("echo", "b", R"({"text":"b"})")});
  const std::string quiet = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(single);
  EXPECT_EQ(quiet.find("phases detected"), std::string::npos) << quiet;
  EXPECT_NE(quiet.find("⏱️ [Phase 0] Executing 1 intent(s)\n"), std::string::npos) << quiet;
  // The log keeps growing across sentences: four calls from the first and one from the second.
  EXPECT_EQ(arrived().size(), 5u);
}

// The comparison covers the whole answer, which also proves that agents get no overhead, reminder
// or mapping lines even though a mapping exists. The three tools show the three kinds of piece:
// JSON, plain text and an error.
TEST_F(IntentExecution, AnswersAgentsWithTheQueryTheInstructionAndOneCompactLinePerResult) {
  add_mapping("weather", "get_forecast", 1);
  auto answer = run("how is the machine",
                    {match("get_memory_info", "memory", "{}"),
                     match("get_forecast", "weather", R"({"city":"Rome"})"),
                     match("tool_error", "break", R"({"text":"disk full"})")},
                    true);
  ASSERT_TRUE(answer) << answer.error().chain();
  // The error piece has no "intelligence" member, because tool_error has no recorded calls when
  // the answer is built; its own failure is stored afterwards.
  EXPECT_EQ(answer->first,
            "Query: how is the machine\n" + kInstruction +
                "{\"free_mb\":4096,\"total_mb\":8192}\n"
                "Forecast for Rome: sunny\n"
                "{\"error\":true,\"message\":\"disk full\",\"server\":\"weather\",\"tool\":"
                "\"tool_error\"}\n");

  // JSON mode keeps execution records too, in the order of the result lines.
  ASSERT_EQ(answer->second.size(), 3u);
  const ToolExecution& failed = answer->second[2];
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.error_message, "disk full");
  EXPECT_EQ(failed.result, json::object());
  // The match stored a text argument, but the outcome of this failed call carries an empty object.
  EXPECT_EQ(failed.parameters, json::object());
  EXPECT_EQ(
      one(*db_, "SELECT COUNT(*) FROM conversation_entries WHERE interaction_type = 'qo_command'"),
      "1");
}

class IntentExecutionHistory : public IntentExecution {
 protected:
  // Two sentences that worked and one a hook stopped with a long-winded
  // error, all recorded against weather::get_forecast.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(IntentExecution::SetUp());
    add_mapping("weather", "get_forecast", 1);
    // The same sentence twice, so the history holds one working example with a count of 2 instead
    // of two examples.
    for (int i = 0; i < 2; ++i)
      ASSERT_TRUE(run("weather in Paris", {match("get_forecast", "weather", kParis)}));
    // Added after the two successes so that it stops only later calls. It is still in place when a
    // test starts, so a test must expect the block or delete the hook.
    hook_ = add_hook(R"(echo '{"blocked":true,"reason":"2 validation errors for city"}')");
    // The sentence says Oslo although the arguments still say Paris; the failure history shows the
    // sentence, which sets this one apart from the working ones.
    auto blocked = run("weather in Oslo", {match("get_forecast", "weather", kParis)});
    ASSERT_TRUE(blocked) << blocked.error().chain();
    ASSERT_NE(blocked->first.find(
                  "Error: weather::get_forecast - Blocked by hook: 2 validation errors for city\n"),
              std::string::npos)
        << blocked->first;
  }
  // Kept so that a test can remove the hook and let calls through again.
  std::int64_t hook_ = 0;
};

// The hook blocks this call as well, making it the fourth, yet the expected figures stay at three
// attempts and one failure: the answer is built before its own call is recorded.
TEST_F(IntentExecutionHistory, AFailedCallTellsAgentsHowTheToolFaredBefore) {
  auto answer = run("weather in Oslo", {match("get_forecast", "weather", kParis)}, true);
  ASSERT_TRUE(answer) << answer.error().chain();
  const std::string prefix = "Query: weather in Oslo\n" + kInstruction;
  ASSERT_TRUE(answer->first.starts_with(prefix)) << answer->first;
  const std::string line = answer->first.substr(prefix.size());
  // The rate is a 32-bit float widened as it is.
  EXPECT_NE(line.find("\"success_rate\":66.69999694824219,"), std::string::npos) << line;
  ASSERT_TRUE(line.ends_with("}\n"));
  // The parser accepts the final newline but throws on further text, so this also proves that a
  // single JSON value follows the instruction.
  const json piece = json::parse(line);
  const json& intelligence = piece["intelligence"];
  // The two timestamps depend on the clock and are copied from the answer itself. Comparing the
  // whole object still shows that no member is missing or extra.
  const json expected{
      {"error", true},
      {"message", "Blocked by hook: 2 validation errors for city"},
      {"server", "weather"},
      {"tool", "get_forecast"},
      {"intelligence",
       {{"success_rate", 66.69999694824219},
        {"total_attempts", 3},
        {"successful_attempts", 2},
        {"failed_attempts", 1},
        {"is_troublesome", true},
        {"working_examples",
         {{{"query", "weather in Paris"},
           {"success_count", 2},
           {"latest_success", intelligence["working_examples"][0]["latest_success"]}}}},
        {"failure_patterns",
         {{{"query", "weather in Oslo"},
           {"error", "Parameter validation failed"},
           {"failure_count", 1},
           {"latest_failure", intelligence["failure_patterns"][0]["latest_failure"]}}}}}},
  };
  EXPECT_EQ(piece, expected) << line;
  EXPECT_TRUE(
      intelligence["working_examples"][0]["latest_success"].get<std::string>().starts_with("20"));
}

// Without the hook this call succeeds, but the warning still says 2 of 3, since the present
// success is not yet recorded when the guidance is written.
TEST_F(IntentExecutionHistory, APeopleAnswerWarnsOfATroublesomeTool) {
  ASSERT_TRUE(db_->delete_hook(hook_));
  auto answer = run("weather in Paris", {match("get_forecast", "weather", kParis)});
  ASSERT_TRUE(answer) << answer.error().chain();
  EXPECT_TRUE(answer->first.starts_with("📋 **weather**\nForecast for Paris: sunny\n"))
      << answer->first;
  EXPECT_NE(answer->first.find(
                "   ⚠️  TROUBLESOME TOOL: 66.7% success rate (2 successes / 3 attempts)"),
            std::string::npos)
      << answer->first;
  EXPECT_NE(answer->first.find("   ❌ FAILS: \"weather in Oslo\" - Parameter validation failed\n"),
            std::string::npos)
      << answer->first;
  // Four sentences, four closed sessions, one entry each.
  EXPECT_EQ(
      one(*db_, "SELECT COUNT(*) || '|' || SUM(end_time IS NOT NULL) FROM conversation_sessions"),
      "4|4");
  // Four distinct sessions over four entries leave exactly one entry for each.
  EXPECT_EQ(
      one(*db_, "SELECT COUNT(DISTINCT session_id) || '|' || COUNT(*) FROM conversation_entries"),
      "4|4");
}

// The listing fails as a whole, so the readable "weather" mapping is not shown either, while the
// result, the overhead line, the reminders and the record remain.
TEST_F(IntentExecution, AnUnreadableMappingListLeavesOnlyItsLinesOut) {
  add_mapping("weather", "get_forecast", 1);
  // A priority beyond 32 bits does not read, so the listing fails.
  exec(*db_,
       "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES "
       "('huge', 'weather', 'echo', 5000000000)");
  auto answer = run("weather in Paris", {match("get_forecast", "weather", kParis)});
  ASSERT_TRUE(answer) << answer.error().chain();
  const std::string& text = answer->first;
  EXPECT_TRUE(
      text.starts_with("📋 **weather**\nForecast for Paris: sunny\n⏱️ **System Overhead**: "))
      << text;
  EXPECT_NE(text.find("🔔 **CONTEXTUAL REMINDERS**:\n(No contextual reminders for these tools)"),
            std::string::npos);
  EXPECT_EQ(text.find("INTENT MAPPING USED"), std::string::npos) << text;
  EXPECT_EQ(text.find("AVAILABLE INTENTS"), std::string::npos) << text;
  // The sentence is still recorded when the listing fails.
  EXPECT_EQ(
      one(*db_, "SELECT COUNT(*) FROM conversation_entries WHERE session_id = " + sql_session()),
      "1");
}

// Both rules start without a count or a last use, and both tools run in the same sentence, so a
// difference afterwards can come only from how each call ended.
TEST_F(IntentExecution, CountsARuleSuccessOnlyForACallThatWorked) {
  // The signature has the form server::tool, the same text the program passes when it counts a
  // success.
  exec(*db_,
       "INSERT INTO parameter_rules (server_name, tool_name, tool_signature, required_fields, "
       "field_generators, patterns) VALUES "
       "('weather', 'echo', 'weather::echo', '[]', '{}', '[]'), "
       "('weather', 'tool_error', 'weather::tool_error', '[]', '{}', '[]')");
  auto answer = run("echo and break",
                    {match("echo", "e", R"({"text":"a"})"), match("tool_error", "t", "{}")});
  ASSERT_TRUE(answer) << answer.error().chain();
  // The failed call is a line of its own beside the successful one, and the sentence as a whole
  // still succeeds.
  EXPECT_NE(answer->first.find("Echo: a\nError: weather::tool_error - tool broke\n"),
            std::string::npos)
      << answer->first;
  // A success raises the count and sets the last use together; the failed tool keeps 0 and no
  // date. The ORDER BY makes the row order fixed.
  EXPECT_EQ(
      texts(*db_,
            "SELECT tool_signature || '=' || success_count || '|' || (last_used IS NOT NULL) FROM "
            "parameter_rules ORDER BY tool_signature"),
      (std::vector<std::string>{"weather::echo=1|1", "weather::tool_error=0|0"}));
}

// Enters through process_intent, so the matches come from the stored mappings and the session is
// opened by the program, not by the fixture's run().
TEST_F(IntentExecution, ASentenceThroughTheStoredMappingsRunsItsPhasesAndLeavesOneRecordedEntry) {
  // SQLite refuses to add a column that exists, so the table comes without this one and the test
  // supplies it.
  exec(*db_, "ALTER TABLE intent_mappings ADD COLUMN execution_phase INTEGER");
  // Two keywords lead to echo with the same phase and arguments, so the outcome does not depend on
  // which of them is kept.
  exec(*db_,
       R"(INSERT INTO intent_mappings (keyword, server_name, tool_name, priority, tool_parameters,
                  execution_phase) VALUES
                ('report two', 'weather', 'echo', 1, '{"text":"two"}', 2),
                ('forecast zero', 'weather', 'get_forecast', 1, '{"city":"Oslo"}', 0),
                ('message one', 'weather', 'send_message', 1, '{"to":"ann","text":"x"}', 1),
                ('echo again', 'weather', 'echo', 1, '{"text":"two"}', 2))");
  auto answer =
      loader_->process_intent("forecast zero, message one, report two and echo again", false);
  ASSERT_TRUE(answer) << answer.error().chain();

  std::vector<std::string> order;
  for (const auto& call : arrived()) order.push_back(call["tool"].get<std::string>());
  EXPECT_EQ(order, (std::vector<std::string>{"get_forecast", "send_message", "echo"}))
      << answer->first;
  // Four keywords match, but the two for echo share one call, which leaves three.
  EXPECT_EQ(answer->second.size(), 3u);
  // One session in total, and it is closed: the phases of a sentence do not get sessions of their
  // own.
  EXPECT_EQ(
      one(*db_, "SELECT COUNT(*) || '|' || SUM(end_time IS NOT NULL) FROM conversation_sessions"),
      "1|1");
  // The subquery counts the calls attached to the entry, so three phases still end in one entry
  // with three calls.
  EXPECT_EQ(texts(*db_,
                  "SELECT interaction_type || '|' || (SELECT COUNT(*) FROM "
                  "conversation_tool_executions cte "
                  "WHERE cte.entry_id = ce.entry_id) FROM conversation_entries ce"),
            std::vector<std::string>{"qo_command|3"});
}

// Both functions work without a loader or database, so this is a plain test without the fixture.
TEST(IntentExecutionText, SessionIdsAndMappingLines) {
  EXPECT_EQ(session_id_or_default(std::string("abc-123")), "abc-123");
  char today[16];
  const std::time_t now = std::time(nullptr);
  // The expected day is worked out in UTC through the C library, apart from the program's own time
  // helper; local time could give another date.
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(today, sizeof today, "%Y%m%d", &utc);
  EXPECT_EQ(session_id_or_default(std::nullopt), std::string("qo_session_") + today);

  EXPECT_EQ(format_mapping_line(IntentMappingRow{"weather", "weather", "get_forecast", 1}),
            "weather → weather::get_forecast (priority: 1)");
  // An empty tool name and a negative priority are printed as they are, without a substitute.
  EXPECT_EQ(format_mapping_line(IntentMappingRow{"misc", "srv", "", -3}),
            "misc → srv:: (priority: -3)");
  EXPECT_EQ(format_mapping_line(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace orv::brain_loader
