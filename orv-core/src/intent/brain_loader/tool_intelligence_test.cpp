// The guidance block and the history reads behind it, over a real core file
// whose conversation tables are filled with SQL: the whole block of one
// troublesome tool, the copy-paste commands run through `sh`, the rate and
// tip thresholds, the parameters and related-tool sections, a database that
// cannot answer, and the tables of relative ages and error labels.
#include "brain_loader/tool_intelligence.h"

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parameter_engine/engine.h"
#include "process/spawn.h"
#include "records/mcp_catalogue.h"
#include "support/brain_project.h"
#include "support/sql_fixture.h"

namespace orv::brain_loader {
namespace {

using json = nlohmann::json;
using orv::testing::exec;

// Builds an SQL string literal by hand, because the fixture hands plain SQL text to `exec` with no
// bound parameters. Inner apostrophes are doubled: Unknown field 'x' becomes 'Unknown field
// ''x'''. Without that, the recorded error texts and names holding a quote would end the literal
// early.
std::string sql_text(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// The horizontal rule of the block, 70 characters wide. The character takes several bytes in
// UTF-8, so it is appended as a string; a `std::string(70, c)` could not hold it.
std::string rule_line() {
  std::string line;
  for (int i = 0; i < 70; ++i) line += "━";
  return line;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Fixture whose history is written straight into the conversation tables, so counts, ages and
// error texts are exactly what a test asks for. A test first records calls and lists tools, then
// reads the result through `block` or the load functions on the same `db_`.
class ToolIntelligence : public orv::testing::BrainProjectTest {
 protected:
  // The base set-up has to come first, since the insert uses `db_`. The assertion wrapper leaves
  // this function on a fatal failure, so the insert does not run on a project that was not built.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BrainProjectTest::SetUp());
    // The one session that the entries of `record` and `record_many` refer to.
    exec(*db_, "INSERT INTO conversation_sessions (session_id, session_type) VALUES ('s1', 'qo_command')");
  }

  // The block reads only the stored listing: the server is never started.
  void add_tools(const std::string& server, std::vector<records::Tool> tools) {
    add_server(server, {"node", {}}, tools);
  }

  // One recorded tool call of a sentence `age` ago (an SQLite modifier).
  void record(std::string_view server, std::string_view tool, std::string_view query, bool success,
              std::string_view error = "", std::string_view age = "-1 hours",
              std::string_view interaction = "qo_command") {
    // The id links the two rows below: the entry holds the sentence, its age and its interaction
    // type, the execution holds the tool and the outcome. The counter makes it new for each call,
    // so a repeated sentence counts as another attempt.
    const std::string entry = "e" + std::to_string(++entries_);
    // SQLite computes the time itself: `datetime('now', '-2 hours')` gives a UTC text in the
    // "YYYY-MM-DD HH:MM:SS" form that `time_ago` reads.
    exec(*db_, "INSERT INTO conversation_entries (entry_id, session_id, timestamp, interaction_type, user_query,"
               " execution_time_ms) VALUES (" +
                   sql_text(entry) + ", 's1', datetime('now', " + sql_text(age) + "), " + sql_text(interaction) +
                   ", " + sql_text(query) + ", 5)");
    // An empty `error` is stored as NULL, not as an empty text. The execution order is fixed at 1
    // because an entry made here has a single call.
    exec(*db_, "INSERT INTO conversation_tool_executions (entry_id, server_name, tool_name, parameters,"
               " execution_time_ms, success, error_message, execution_order) VALUES (" +
                   sql_text(entry) + ", " + sql_text(server) + ", " + sql_text(tool) + ", '{}', 5, " +
                   (success ? "1" : "0") + ", " + (error.empty() ? "NULL" : sql_text(error)) + ", 1)");
  }

  // `total` recorded calls of one sentence, the first `successes` of them successful.
  void record_many(std::string_view server, std::string_view tool, int total, int successes) {
    // The "b" prefix and the underscore keep bulk ids such as "b3_1" apart from the "e3" ids of
    // `record`, although both draw on the same counter.
    const std::string prefix = "b" + std::to_string(++entries_) + "_";
    // A recursive query counting 1 to `total`, so a thousand rows need only two statements. Its
    // first row comes before the limit is tested, so `total` must be at least 1.
    const std::string numbers = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                std::to_string(total) + ") ";
    exec(*db_, numbers +
                   "INSERT INTO conversation_entries (entry_id, session_id, timestamp, interaction_type, user_query,"
                   " execution_time_ms) SELECT " +
                   sql_text(prefix) + " || i, 's1', datetime('now'), 'qo_command', 'bulk query', 1 FROM n");
    // Numbers the rows as the statement above did, so prefix and number meet the matching entry.
    // In SQLite `i <= n` is itself 1 or 0 and serves as the success flag: with 10 calls and 7
    // successes, rows 1 to 7 succeed without an error text and rows 8 to 10 fail with "boom".
    exec(*db_, numbers +
                   "INSERT INTO conversation_tool_executions (entry_id, server_name, tool_name, parameters,"
                   " execution_time_ms, success, error_message, execution_order) SELECT " +
                   sql_text(prefix) + " || i, " + sql_text(server) + ", " + sql_text(tool) + ", '{}', 1, i <= " +
                   std::to_string(successes) + ", CASE WHEN i <= " + std::to_string(successes) +
                   " THEN NULL ELSE 'boom' END, 1 FROM n");
  }

  // Passes `engine_` without taking a lock: it belongs to this fixture and no other thread uses
  // it.
  std::string block(std::vector<ServerTool> pairs, const ToolArgumentMap& arguments = {}) {
    return tool_intelligence(pairs, arguments, *db_, engine_);
  }

  // Tests put the extractors they need into its `config` before they call `block`.
  parameter_engine::ParameterEngine engine_;
  int entries_ = 0;
};

const json kCity{{"type", "string"}, {"description", "City name"}};

// Compares the complete text, so the order of sections, blank lines and trailing spaces are all
// pinned here; the other block tests look only for parts. Two successes in three attempts give
// 66.7%, below the 70% limit, which brings in the failure line and the closing action list.
TEST_F(ToolIntelligence, WholeBlockOfATroublesomeTool) {
  // The tools are given out of alphabetical order on purpose: the expected related lines name
  // alerts before echo and leave out the called tool itself. `days` has neither a description nor
  // a place in `required`, which covers the optional branch.
  ASSERT_NO_FATAL_FAILURE(add_tools(
      "weather", {{"get_forecast", "Forecast",
                   json{{"type", "object"},
                        {"properties", {{"city", kCity}, {"days", {{"type", "integer"}}}}},
                        {"required", {"city"}}}},
                  {"echo", "Echo", json{{"type", "object"}}},
                  {"alerts", "Alerts", json{{"type", "object"}}}}));
  // The same sentence twice with different ages must fold into one example with a count of 2 and
  // the age of the newer call, hence "last 2 hours ago".
  record("weather", "get_forecast", "weather in Paris", true, "", "-5 hours");
  record("weather", "get_forecast", "weather in Paris", true, "", "-2 hours");
  record("weather", "get_forecast", "paris weather tomorrow", false,
         "MCP error -32602: Missing required argument city");
  // Neither another interaction type nor the same tool name elsewhere counts.
  record("weather", "get_forecast", "what about Rome", false, "timeout", "-1 hours", "intelligent_query");
  // If this row or the one above were counted, the rate would be 2 of 4, or 50%, instead of 2 of
  // 3.
  record("other", "get_forecast", "forecast", false, "timeout");
  // Keyed by the parameter name, which is how `city` gets its pattern and the natural language
  // label while `days` gets neither.
  engine_.config.extractors.insert_or_assign("city", parameter_engine::ExtractionPattern{std::string("llm:city")});

  const std::string r = rule_line();
  // The `days` line keeps the space after its type although no description follows. The quotes
  // inside the pattern text are printed as they are, without escaping.
  const std::string expected = "\n\n" + r + "\n📋 **AI AGENT TOOL INFO** (copy-paste ready commands)\n" + r +
                               "\n\n"
                               "🔧 **weather::get_forecast**\n"
                               "   Direct Call: ./orv-core call weather get_forecast '{\"city\":\"Paris\"}'\n"
                               "\n"
                               "   ⚠️  TROUBLESOME TOOL: 66.7% success rate (2 successes / 3 attempts)\n"
                               "   ✅ WORKS: \"weather in Paris\" (2 successes, last 2 hours ago)\n"
                               "   ❌ FAILS: \"paris weather tomorrow\" - Missing: city\n"
                               "\n"
                               "   📋 Parameters:\n"
                               "     🔴 Required:\n"
                               "        • city: string - City name\n"
                               "          Pattern: \"Simple(\"llm:city\")\"\n"
                               "          ✅ Natural language works\n"
                               "     🟡 Optional:\n"
                               "        • days: integer \n"
                               "          Pattern: <no pattern available>\n"
                               "          🔧 Direct call or omit (optional)\n"
                               "   Related Tools (weather):\n"
                               "     → ./orv-core call weather alerts\n"
                               "     → ./orv-core call weather echo\n"
                               "\n"
                               "\n"
                               "   🔧 **AI AGENT ACTION**: This tool has low success rate. Consider:\n"
                               "      • Use the working examples above\n"
                               "      • Avoid the failure patterns shown\n"
                               "      • Update extractors.toml if patterns consistently fail\n"
                               "      • Add intent mappings: qo \"add intent mapping: <keyword> → <server>::<tool>\"\n" +
                               r + "\n\n";
  EXPECT_EQ(block({{"weather", "get_forecast"}}, {{{"weather", "get_forecast"}, json{{"city", "Paris"}}}}), expected);
}

TEST_F(ToolIntelligence, EmptyPairListGivesNothing) { EXPECT_EQ(block({}), ""); }

// The direct-call and related-tool lines are pasted into a shell: each must
// reach the command as the same words, whatever the names and values hold.
TEST_F(ToolIntelligence, CopyPasteCommandsSurviveTheShell) {
  // Holds both a space, which would split an unquoted word, and an apostrophe, which would end a
  // single-quoted one.
  const std::string server = "my srv's";
  ASSERT_NO_FATAL_FAILURE(add_tools(server, {{"get it", "x", json{{"type", "object"}}}, {"other", "y", json::object()}}));
  // Covers what each quoting style gets wrong: the apostrophe breaks out of single quotes, while
  // `$HOME` and the backticks would be expanded inside double quotes.
  const json args{{"note", "it's \"fine\" $HOME `x`"}, {"a", 1}};
  // "missing" is not among the listed tools, so its block has no schema and no arguments. The
  // repeated pair has one entry in the argument map, and both of its blocks must show it.
  const std::string text = block({{server, "get it"}, {server, "missing"}, {server, "get it"}},
                                 {{{server, "get it"}, args}});

  std::vector<std::string> commands;
  // Collects what follows each command prefix up to the end of its line. The prefix is 16 bytes
  // long, which is the 16 skipped below, and the search resumes at the line break so no command is
  // found twice.
  for (std::size_t at = 0; (at = text.find("./orv-core call ", at)) != std::string::npos;) {
    const auto end = text.find('\n', at);
    commands.push_back(text.substr(at + 16, end - at - 16));
    at = end;
  }
  // Three direct calls (the repeated pair has its own block); the related
  // lines of the two blocks of "get it" and the one of "missing".
  ASSERT_EQ(commands.size(), 3u + 1u + 2u + 1u) << text;
  // Lets a real shell split the command and prints each resulting word on its own line, so a
  // wrongly split name shows up as an extra line. The check inside is an EXPECT because a fatal
  // assertion cannot be used in a function that returns a value; after a failed run the empty
  // result fails the comparison as well.
  auto words = [](const std::string& command) {
    process::SpawnOptions options;
    // The command is joined to the script text, not passed as a further argument, since only
    // script text is parsed for quotes and expansions.
    options.argv = {"sh", "-c", "printf '%s\\n' " + command};
    options.out = process::Stdio::pipe;
    auto out = process::run(options);
    EXPECT_TRUE(out) << out.error().chain();
    return out ? out->out : std::string();
  };
  const std::string direct = server + "\nget it\n" + args.dump() + "\n";
  // In the order of the blocks: the direct call first, then the related tools. The block of
  // "missing" lists both stored tools, as neither of them is the one called.
  const std::vector<std::string> expected = {
      direct, server + "\nother\n",
      server + "\nmissing\n{}\n",  // no arguments recorded: {}
      server + "\nget it\n", server + "\nother\n",
      direct, server + "\nother\n"};
  // Indexing `commands` is sound here because the fatal size check above has already established
  // seven entries.
  for (std::size_t n = 0; n < expected.size(); ++n) EXPECT_EQ(words(commands[n]), expected[n]) << commands[n];
  // Headings show the names as they are; shell quoting belongs to the command lines only.
  EXPECT_TRUE(contains(text, "🔧 **my srv's::get it**\n"));
  EXPECT_TRUE(contains(text, "   Related Tools (my srv's):\n"));
  EXPECT_TRUE(contains(text, "   Parameters: Schema not available for missing\n"));
}

TEST_F(ToolIntelligence, RateLinesAndTipsAtTheirThresholds) {
  struct Case {
    int total, successes;
    std::string stats;  // the statistics line, empty: none
    bool tip;
  };
  // The values sit on either side of each limit. Exactly 70% is no longer troublesome, while 69.9%
  // is. The tip needs a rate below 85%, so 84.9% has it and 85% does not, and it needs enough
  // attempts: 7 of 9 gets none even at 77.8%, but 7 of 10 does. Whole rates print without a
  // decimal.
  const std::vector<Case> cases = {
      {10, 7, "   📊 Success Rate: 70% (7 successes, 3 failures)\n", true},
      {1000, 699, "   ⚠️  TROUBLESOME TOOL: 69.9% success rate (699 successes / 1000 attempts)\n", false},
      {1000, 849, "   📊 Success Rate: 84.9% (849 successes, 151 failures)\n", true},
      {1000, 850, "   📊 Success Rate: 85% (850 successes, 150 failures)\n", false},
      {9, 7, "   📊 Success Rate: 77.8% (7 successes, 2 failures)\n", false},
      {4, 4, "   📊 Success Rate: 100% (4 successes, 0 failures)\n", false},
  };
  for (const auto& c : cases) {
    // A tool name of its own for each case, because the cases share one database and their
    // attempts would otherwise add up.
    const std::string tool = "t" + std::to_string(c.total) + "_" + std::to_string(c.successes);
    record_many("srv", tool, c.total, c.successes);
    const std::string text = block({{"srv", tool}});
    SCOPED_TRACE(tool);
    EXPECT_TRUE(contains(text, c.stats)) << text;
    EXPECT_EQ(contains(text, "💡 **AI AGENT TIP**: Success rate could improve. Review failure patterns above.\n"), c.tip);
    // The action list takes the place of the tip for a troublesome tool, so the two do not appear
    // together.
    EXPECT_EQ(contains(text, "AI AGENT ACTION"), c.total == 1000 && c.successes == 699);
    // The reminder is for tools without statistics; 7 of 9 and 4 of 4 therefore end with no
    // closing advice at all.
    EXPECT_FALSE(contains(text, "AI AGENT REMINDER"));
    // Failures are shown only for a troublesome tool.
    EXPECT_EQ(contains(text, "❌ FAILS: \"bulk query\" - boom\n"), c.successes == 699);
  }
  // A tool never called through the brain loader: no statistics, the reminder.
  const std::string fresh = block({{"srv", "never"}});
  EXPECT_FALSE(contains(fresh, "Success Rate"));
  EXPECT_FALSE(contains(fresh, "WORKS"));
  EXPECT_TRUE(contains(fresh, "\n\n   💡 **AI AGENT REMINDER**: You can adapt orv to match user style:\n"
                              "      🔧 Update extractors.toml | 🎯 Add intent mappings | 📊 Use intelligence data\n"));
}

TEST_F(ToolIntelligence, ExampleAndFailureLinesSkipARepeatedSentence) {
  // Frequency outranks age: two successes three days ago come before the single, much newer one of
  // "beta".
  record("s", "t", "alpha", true, "", "-3 days");
  record("s", "t", "alpha", true, "", "-3 days");
  record("s", "t", "beta", true, "", "-20 minutes");
  // Ties with "beta" at one success, but its default age of one hour is older than 20 minutes, so
  // it falls to third place.
  record("s", "t", "gamma", true);  // a third sentence is never shown
  // The two most frequent failures are of one sentence: only the first is shown.
  for (int i = 0; i < 3; ++i) record("s", "t", "broken", false, "Unknown field 'x'");
  // Another message makes another failure pattern of the same sentence, with 2 failures against 3.
  // These two fill both rows that are read, so dropping the repeated sentence leaves one line and
  // "other" does not move up.
  for (int i = 0; i < 2; ++i) record("s", "t", "broken", false, "1 validation errors for call");
  record("s", "t", "other", false, "boom");
  const std::string text = block({{"s", "t"}});
  EXPECT_TRUE(contains(text, "   ⚠️  TROUBLESOME TOOL: 40% success rate (4 successes / 10 attempts)\n"
                             "   ✅ WORKS: \"alpha\" (2 successes, last 3 days ago)\n"
                             "   ✅ Also: \"beta\" (1 successes, last 20 minutes ago)\n"
                             "   ❌ FAILS: \"broken\" - Wrong parameter name\n"
                             "\n"))
      << text;
  // Brings "other" to 4 failures, ahead of the 3 of "broken" with the unknown field. The two rows
  // now hold different sentences, and the second is shown as "Also".
  for (int i = 0; i < 3; ++i) record("s", "t", "other", false, "boom");
  const std::string later = block({{"s", "t"}});
  EXPECT_TRUE(contains(later, "   ❌ FAILS: \"other\" - boom\n"
                              "   ❌ Also: \"broken\" - Wrong parameter name\n\n"))
      << later;
}

TEST_F(ToolIntelligence, ParameterAndRelatedToolSections) {
  // Eight tools, so that seven remain as related ones, more than the section shows. In "c", `x`
  // has a list as its type and `m` has no type at all; both must come out as "any".
  ASSERT_NO_FATAL_FAILURE(add_tools(
      "srv", {{"a", "", json::object()},
              {"b", "", json{{"properties", json::object()}}},
              {"c", "", json{{"properties", {{"x", {{"type", json::array({"string", "null"})}}}, {"m", {{"description", "M"}}}}}}},
              {"d", "", json::object()},
              {"e", "", json::object()},
              {"f", "", json::object()},
              {"g", "", json::object()},
              {"h", "", json::object()}}));
  // An extractor may also be stored under this sentence-like key; the expected pattern of `x`
  // shows that it is found without an entry named just "x".
  engine_.config.extractors.insert_or_assign("Extract x from query",
                                             parameter_engine::ExtractionPattern{std::string("rest")});
  const std::string c = block({{"srv", "c"}});
  // Without a `required` list both parameters are optional and the red heading is missing
  // altogether. `m` precedes `x` because nlohmann::json keeps object keys sorted by default.
  EXPECT_TRUE(contains(c, "   📋 Parameters:\n"
                          "     🟡 Optional:\n"
                          "        • m: any - M\n"
                          "          Pattern: <no pattern available>\n"
                          "          🔧 Direct call or omit (optional)\n"
                          "        • x: any \n"
                          "          Pattern: \"Simple(\"rest\")\"\n"
                          "          ✅ Natural language works (optional)\n"
                          "   Related Tools (srv):\n"
                          "     → ./orv-core call srv a\n"
                          "     → ./orv-core call srv b\n"
                          "     → ./orv-core call srv d\n"
                          "     → ./orv-core call srv e\n"
                          "     → ./orv-core call srv f\n"
                          "\n"))
      << c;
  EXPECT_FALSE(contains(c, "Required"));
  // Related tools stop after five: a, b, d, e and f, leaving out g and h.
  EXPECT_FALSE(contains(c, "srv g"));
  // No or empty properties: no parameter lines at all, not even a fixed one.
  for (const char* tool : {"a", "b"}) {
    const std::string text = block({{"srv", tool}});
    EXPECT_FALSE(contains(text, "Parameters")) << text;
    EXPECT_TRUE(contains(text, "Related Tools (srv):\n     → ./orv-core call srv " + std::string(tool == std::string("a") ? "b" : "a")));
  }
}

TEST_F(ToolIntelligence, DatabaseThatCannotAnswerStillGivesTheBlock) {
  ASSERT_NO_FATAL_FAILURE(add_tools("srv", {{"t", "", json::object()}, {"u", "", json::object()}}));
  // Gives the tool a history, so the missing statistics below come from the failed read and not
  // from a tool that was never called.
  record("srv", "t", "q", true);
  // Breaks the reads in two places: the views behind the statistics and examples, and the table
  // behind the schema and related tools.
  exec(*db_, "DROP VIEW tool_success_rates; DROP VIEW real_working_examples; ALTER TABLE tools RENAME TO tools_gone");
  // The wrapper must turn only the missing row into none. A broken view has to stay an error, or
  // it would look like a tool without history.
  auto rate = tool_success_rate(*db_, "srv", "t");
  ASSERT_FALSE(rate);
  EXPECT_TRUE(rate.error().message().starts_with("Database error: ")) << rate.error().chain();
  EXPECT_NE(load_tool_success_rate(*db_, "srv", "t").error().code(), sqlite::kNoRowsCode);

  const std::string text = block({{"srv", "t"}});
  // "Schema lookup failed" tells a failed read from a tool that is not listed, which reads "Schema
  // not available". With no rate to judge by, the block closes with the reminder.
  EXPECT_TRUE(contains(text, "   Direct Call: ./orv-core call srv t '{}'\n\n"
                             "   Parameters: Schema lookup failed for t\n"
                             "\n   💡 **AI AGENT REMINDER**"))
      << text;
  EXPECT_FALSE(contains(text, "Related Tools"));
}

TEST_F(ToolIntelligence, DebugTracesGoToStandardErrorOnly) {
  // Built before `DEBUG` is set, so the later comparison shows that tracing adds nothing to the
  // text handed to the caller.
  const std::string quiet = block({{"srv", "t"}});
  env_.set("DEBUG", "");
  ::testing::internal::CaptureStderr();
  const std::string traced = block({{"srv", "t"}});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(traced, quiet);
  EXPECT_TRUE(contains(err, "🔍 [Enhanced Display] Looking up schema for srv::t\n"
                            "⚠️ [Enhanced Display] No schema found for srv::t\n"))
      << err;
}

// --- The reads ---

TEST_F(ToolIntelligence, HistoryReads) {
  // "two" is the only sentence with two successes, so its place at the top is certain. "one" and
  // "three" tie, which is why only the first row is checked by content.
  record("srv", "t", "one", true);
  record("srv", "t", "two", true, "", "-3 hours");
  record("srv", "t", "two", true, "", "-4 hours");
  record("srv", "t", "three", true);
  record("srv", "t", "bad", false, "e1");
  // Same tool name, sentence and message on another server: it must neither raise the failure
  // count of 1 nor lower the 4 in 5 rate checked below.
  record("elsewhere", "t", "bad", false, "e1");

  auto examples = load_working_examples(*db_, "srv", "t");
  ASSERT_TRUE(examples) << examples.error().chain();
  ASSERT_EQ(examples->size(), 2u);
  EXPECT_EQ((*examples)[0].working_query, "two");
  EXPECT_EQ((*examples)[0].success_count, 2u);
  auto failures = load_failure_patterns(*db_, "srv", "t");
  ASSERT_TRUE(failures);
  ASSERT_EQ(failures->size(), 1u);
  EXPECT_EQ((*failures)[0].failed_query, "bad");
  EXPECT_EQ((*failures)[0].error_message, "e1");
  EXPECT_EQ((*failures)[0].failure_count, 1u);

  auto rate = load_tool_success_rate(*db_, "srv", "t");
  ASSERT_TRUE(rate) << rate.error().chain();
  EXPECT_FLOAT_EQ(rate->success_rate, 80.0f);
  EXPECT_EQ(rate->total_attempts, 5u);
  EXPECT_EQ(rate->successful_attempts, 4u);
  EXPECT_EQ(rate->failed_attempts, 1u);
  EXPECT_FALSE(rate->is_troublesome);

  // Never called: empty lists, the no-rows error, and none from the wrapper.
  EXPECT_TRUE(load_working_examples(*db_, "srv", "never")->empty());
  EXPECT_TRUE(load_failure_patterns(*db_, "srv", "never")->empty());
  auto none = load_tool_success_rate(*db_, "srv", "never");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code(), sqlite::kNoRowsCode);
  // Here a missing row is a success holding an empty optional, so the result and the value inside
  // it are checked separately.
  auto wrapped = tool_success_rate(*db_, "srv", "never");
  ASSERT_TRUE(wrapped);
  EXPECT_FALSE(wrapped->has_value());

  // 2 in 3 is troublesome; the flag and the printed rate agree.
  auto elsewhere = tool_success_rate(*db_, "elsewhere", "t");
  // The first test is for a successful read, the second for a row in it. The only call recorded
  // for this server failed, so the rate is 0 of 1.
  ASSERT_TRUE(elsewhere && *elsewhere);
  EXPECT_TRUE((*elsewhere)->is_troublesome);
  EXPECT_EQ((*elsewhere)->total_attempts, 1u);
}

// --- Labels ---

TEST(TimeAgo, Cases) {
  const std::int64_t base = 1735787045;  // 2025-01-02 03:04:05 UTC
  struct Case {
    std::string stamp;
    std::int64_t seconds_later;
    std::string expected;
  };
  // Ages are rounded down, and each unit is tried at its last and first second: 3599 seconds are
  // 59 minutes, 3600 are 1 hour. Offsets are applied before comparing: 03:04:05+02:00 is 01:04:05
  // UTC, so two hours after the base it is 4 hours old. With -02:00 it is exactly the current
  // instant. A fraction without a zone fits neither accepted form, and impossible dates or hours
  // are refused, not carried over.
  const std::vector<Case> cases = {
      {"2025-01-02 03:04:05", 59, "just now"},
      {"2025-01-02 03:04:05", 60, "1 minutes ago"},
      {"2025-01-02 03:04:05", 3599, "59 minutes ago"},
      {"2025-01-02 03:04:05", 3600, "1 hours ago"},
      {"2025-01-02 03:04:05", 86399, "23 hours ago"},
      {"2025-01-02 03:04:05", 86400, "1 days ago"},
      {"2025-01-02 03:04:05", 604799, "6 days ago"},
      {"2025-01-02 03:04:05", 604800, "1 weeks ago"},
      {"2025-01-02 03:04:05", 3 * 604800 + 5, "3 weeks ago"},
      {"2025-01-02 03:04:05", -600, "just now"},
      {"2025-01-02T03:04:05Z", 7200, "2 hours ago"},
      {"2025-01-02t03:04:05.250z", 7200, "2 hours ago"},
      {"2025-01-02 03:04:05+02:00", 7200, "4 hours ago"},
      {"2025-01-02T03:04:05-02:00", 7200, "just now"},
      {"2025-01-02 03:04:05.5", 7200, "recently"},
      {"2025-01-02 03:04:05 ", 7200, "recently"},
      {"2025-02-30 03:04:05", 7200, "recently"},
      {"2025-01-02 24:00:00", 7200, "recently"},
      {"yesterday", 7200, "recently"},
      {"", 7200, "recently"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(time_ago_at(c.stamp, base + c.seconds_later), c.expected) << c.stamp << " +" << c.seconds_later;

  // Against the clock: a stored text of two hours ago.
  const std::time_t then = std::time(nullptr) - 2 * 3600;
  std::tm parts{};
  // Stored texts are UTC, so the stamp is made with `gmtime_r`; local time would shift the age by
  // the zone of the machine. A slow run does no harm, as the label holds until three hours have
  // passed.
  gmtime_r(&then, &parts);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
  EXPECT_EQ(time_ago(stamp), "2 hours ago");
}

TEST(ErrorLabels, Cases) {
  const std::string sixty(60, 'a');
  // 68 bytes in all, so it must be cut. Keeping 57 bytes would split the two-byte character, so
  // the cut moves back to 56 and the label ends up 59 bytes long.
  const std::string straddle = std::string(56, 'b') + "é" + std::string(10, 'c');  // é is bytes 56 and 57
  // The order of the rules matters: a text with both validation errors and an unknown field gets
  // the validation label. After the missing-argument phrase the next word is taken as it stands,
  // so a colon directly behind it becomes the label, and a second copy of the phrase leaves no
  // name. Matching is case-sensitive. In the plain text, pairs of spaces shrink once, so three
  // become two.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MCP error: Missing required argument path", "Missing: path"},
      {"MCP error: Missing required argument: path", "Missing: :"},
      {"Missing required argument \"city\" for get_forecast", "Missing: \"city\""},
      {"Missing required argument\u00a0\u3000name rest", "Missing: name"},
      {"failed: Missing required argument", "Missing required parameter"},
      {"Missing required argument   Missing required argument x", "Missing required parameter"},
      {"2 validation errors; Unknown field 'x'", "Parameter validation failed"},
      {"Unknown field 'citty'", "Wrong parameter name"},
      {"missing required argument x", "missing required argument x"},
      {"line one\nline  two   three", "line one line two  three"},
      {sixty, sixty},
      {sixty + "z", std::string(57, 'a') + "..."},
      {straddle, std::string(56, 'b') + "..."},
      {"", ""},
  };
  for (const auto& [error, label] : cases) {
    EXPECT_EQ(summarize_error(error), label) << error;
    EXPECT_EQ(condense_error_message(error), label) << error;
    // The limit counts bytes, not characters, and holds for the fixed labels as well as for cut
    // texts.
    EXPECT_LE(summarize_error(error).size(), 60u);
  }
}

TEST(FormatParameterLine, LabelsByExtractorAndRequired) {
  const std::string i = "        ";
  struct Case {
    bool required;
    std::optional<std::string> extractor;
    std::string pattern, label;
  };
  // All four combinations: the extractor decides between natural language and a direct call, while
  // `required` only changes the wording of the label.
  const std::vector<Case> cases = {
      {true, "Simple(\"x\")", i + "  Pattern: \"Simple(\"x\")\"\n", "✅ Natural language works"},
      {false, "Simple(\"x\")", i + "  Pattern: \"Simple(\"x\")\"\n", "✅ Natural language works (optional)"},
      {true, std::nullopt, i + "  Pattern: <no pattern available>\n", "🔧 Direct call needed"},
      {false, std::nullopt, i + "  Pattern: <no pattern available>\n", "🔧 Direct call or omit (optional)"},
  };
  for (const auto& c : cases) {
    const ParameterSummary with{"city", "string", "Where", c.required};
    EXPECT_EQ(format_parameter_line(with, c.extractor), i + "• city: string - Where\n" + c.pattern + i + "  " + c.label + "\n");
    // Without a description the dash goes too, but the space after the type stays, as in the
    // whole-block test.
    const ParameterSummary bare{"n", "integer", std::nullopt, c.required};
    EXPECT_TRUE(format_parameter_line(bare, c.extractor).starts_with(i + "• n: integer \n"));
  }
}

}  // namespace
}  // namespace orv::brain_loader
