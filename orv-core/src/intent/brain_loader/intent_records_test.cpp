// The brain loader's records on a real core file: keyword lookup and the
// phase column it adds, the listings, the fallback server, the signal row
// of a hand-run sentence at the edges of its 60-second window, and the
// recent work logs.
#include "brain_loader/intent_records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"

namespace orv::brain_loader {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

// Checks the record functions by writing rows with plain SQL, calling one function and comparing
// its result or the table afterwards. The base fixture supplies the open database `db_` and its
// directory `dir_`; this class empties the mappings and adds helpers that insert servers and
// mappings. Two fixtures build on it: one runs a table of fallback configurations, the other
// plants signal rows of a chosen age. Tests that depend on the phase column must check or set up
// the schema before their first lookup, because that lookup may alter it.
class IntentRecords : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    // Stops here when the base set-up fails, since the next line needs an open `db_`.
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    // Leaves just the mappings a test inserts, so results can be compared as whole lists.
    exec(*db_, "DELETE FROM intent_mappings");
  }
  // `active` and `config` are pasted in as SQL expressions, so a caller can pass NULL or a literal
  // with its own quotes, while `name` is quoted here.
  void server(const std::string& name, const std::string& active, const std::string& config) {
    exec(*db_, "INSERT INTO mcp_servers (name, command, args, active, session_config) VALUES ('" +
                   name + "', 'node', '[]', " + active + ", " + config + ")");
  }
  // The texts are quoted but not escaped, so a keyword with an apostrophe would break the
  // statement.
  void mapping(const std::string& keyword, const std::string& server, const std::string& tool,
               int priority) {
    exec(*db_, "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES ('" +
                   keyword + "', '" + server + "', '" + tool + "', " + std::to_string(priority) +
                   ")");
  }
  // Uses EXPECT because an ASSERT can't return from a function with a result. A failed lookup
  // marks the test as failed and gives an empty list.
  std::vector<std::string> matched_keywords(std::string_view text) {
    auto rows = match_intent_mappings(*db_, text);
    EXPECT_TRUE(rows) << rows.error().chain();
    std::vector<std::string> out;
    if (rows)
      for (const auto& row : *rows) out.push_back(row.keyword);
    return out;
  }
};

// In "my DIGITAL digits", "dig" and "git" occur in both long words and "ital" in the upper-case
// one. "digits" occurs as well but its server is inactive, and "zzz" does not occur.
TEST_F(IntentRecords, LookupMatchesBySubstringWithoutCaseAndSkipsInactiveServers) {
  server("on", "1", "NULL");
  server("off", "0", "NULL");
  server("unset", "NULL", "NULL");
  mapping("git", "on", "status", 1);
  mapping("digits", "off", "count", 1);
  mapping("ital", "unset", "slant", 1);
  mapping("dig", "nowhere", "shovel", 1);  // no server row at all
  mapping("zzz", "on", "sleep", 1);
  EXPECT_EQ(matched_keywords("my DIGITAL digits"),
            (std::vector<std::string>{"dig", "git", "ital"}));
}

TEST_F(IntentRecords, LookupAddsThePhaseColumnOnceAndReadsNullAsZero) {
  // Makes sure the starting schema lacks the column; otherwise the lookup would have nothing to
  // add and the test would prove little.
  ASSERT_EQ(one(*db_,
                "SELECT count(*) FROM pragma_table_info('intent_mappings') WHERE name = "
                "'execution_phase'"),
            "0");
  mapping("cpu", "monitor", "get_cpu", 3);
  auto first = match_intent_mappings(*db_, "cpu please");
  ASSERT_TRUE(first) << first.error().chain();
  ASSERT_EQ(first->size(), 1u);
  // The freshly added column holds NULL in the existing row, which COALESCE turns into the final
  // 0.
  EXPECT_EQ((*first)[0], (MatchedMappingRow{"cpu", "monitor", "get_cpu", std::nullopt, 3, 0}));

  // This UPDATE succeeds only because the first lookup added the column. The second lookup then
  // has to return the stored 2, not a constant 0.
  exec(*db_, "UPDATE intent_mappings SET execution_phase = 2, tool_parameters = '{\"a\":1}'");
  auto second = match_intent_mappings(*db_, "cpu please");
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_EQ((*second)[0].execution_phase, 2);
  EXPECT_EQ((*second)[0].tool_parameters, std::optional<std::string>("{\"a\":1}"));
}

// Covers the retry in `match_intent_mappings`: the path is remembered as having the column while
// the new file at that path has none.
TEST_F(IntentRecords, AFreshFileAtAPathLookedUpBeforeGetsTheColumnToo) {
  const auto path = dir_.path() / "orv-core.db";
  // This lookup has no mapping to find; it is here to put the path in the remembered set.
  ASSERT_TRUE(match_intent_mappings(*db_, "warm"));
  db_.reset();
  // The "-wal" and "-shm" files belong to the old database and go with it, so the new file starts
  // without leftovers.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  auto fresh = db::Database::new_(path.string());
  ASSERT_TRUE(fresh) << fresh.error().chain();
  db_ = *fresh;
  exec(*db_, "DELETE FROM intent_mappings");
  mapping("cpu", "monitor", "get_cpu", 1);
  // The first prepare fails on the missing column, the path is forgotten, the column is added and
  // the second prepare succeeds.
  auto rows = match_intent_mappings(*db_, "cpu");
  ASSERT_TRUE(rows) << rows.error().chain();
  EXPECT_EQ(rows->size(), 1u);
}

TEST_F(IntentRecords, LookupOrdersByKeywordThenPriorityDescending) {
  mapping("b", "s", "t1", 1);
  mapping("B", "s", "t2", 9);
  mapping("a", "s", "t3", 1);
  // Both "b" and "B" match the lower-case text, as LIKE ignores ASCII case, yet the sort keeps
  // them apart.
  auto rows = match_intent_mappings(*db_, "ab");
  ASSERT_TRUE(rows) << rows.error().chain();
  std::vector<std::string> tools;
  for (const auto& row : *rows) tools.push_back(row.tool_name);
  // "B" < "a" < "b" in byte order.
  EXPECT_EQ(tools, (std::vector<std::string>{"t2", "t3", "t1"}));
}

// The read-only handle takes the statement with a literal 0 for the phase. No lookup may go
// through `db_` before it, since that would add the column.
TEST_F(IntentRecords, AReadOnlyHandleWithoutThePhaseColumnReadsPhaseZeroAndChangesNothing) {
  mapping("cpu", "monitor", "get_cpu", 1);
  auto reader = db::Database::open_immutable((dir_.path() / "orv-core.db").string());
  ASSERT_TRUE(reader) << reader.error().chain();
  auto rows = match_intent_mappings(**reader, "cpu");
  ASSERT_TRUE(rows) << rows.error().chain();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].execution_phase, 0);
  // Asks through the writable handle whether the table still lacks the column.
  EXPECT_EQ(one(*db_,
                "SELECT count(*) FROM pragma_table_info('intent_mappings') WHERE name = "
                "'execution_phase'"),
            "0");
}

// Here the probe finds the column and no ALTER runs. Reading back 4 shows that the statement with
// the real column was chosen.
TEST_F(IntentRecords, AColumnAlreadyAddedElsewhereCountsAsDone) {
  exec(*db_, "ALTER TABLE intent_mappings ADD COLUMN execution_phase INTEGER");
  mapping("disk", "monitor", "get_disk", 1);
  exec(*db_, "UPDATE intent_mappings SET execution_phase = 4");
  auto rows = match_intent_mappings(*db_, "disk");
  ASSERT_TRUE(rows) << rows.error().chain();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].execution_phase, 4);
}

// "alpha" and "zeta" share priority 5, so the keyword settles their order although "zeta" was
// inserted first. The row without a tool name comes back with an empty one.
TEST_F(IntentRecords, ListingsOrderByPriorityAndReadANullToolAsEmpty) {
  mapping("zeta", "s1", "t1", 5);
  mapping("alpha", "s2", "t2", 5);
  mapping("top", "s3", "t3", 9);
  exec(*db_,
       "INSERT INTO intent_mappings (keyword, server_name, priority) VALUES ('bare', 's4', 1)");
  auto listed = list_intent_mappings(*db_);
  ASSERT_TRUE(listed) << listed.error().chain();
  EXPECT_EQ(*listed, (std::vector<IntentMappingRow>{{"top", "s3", "t3", 9},
                                                    {"alpha", "s2", "t2", 5},
                                                    {"zeta", "s1", "t1", 5},
                                                    {"bare", "s4", "", 1}}));
  auto keywords = list_intent_keywords(*db_);
  ASSERT_TRUE(keywords) << keywords.error().chain();
  EXPECT_EQ(keywords->size(), 4u);
}

// 4294967296 is 2^32, too large for the 32-bit priority. The readable row "fine" does not save the
// list: the whole call fails.
TEST_F(IntentRecords, AnUnreadableRowFailsTheWholeListing) {
  mapping("fine", "s", "t", 1);
  exec(*db_,
       "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES "
       "('huge', 's', 't', 4294967296)");
  EXPECT_FALSE(list_intent_mappings(*db_));
}

TEST_F(IntentRecords, DeleteAndRuleSuccessCountTheirRows) {
  mapping("cpu", "monitor", "get_cpu", 1);
  auto deleted = delete_intent_mapping(*db_, "cpu");
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, 1);
  // The default of -1 keeps an error apart from a count of 0, which is the right answer for a
  // second delete.
  EXPECT_EQ(delete_intent_mapping(*db_, "cpu").value_or(-1), 0);

  exec(*db_,
       "INSERT INTO parameter_rules (server_name, tool_name, tool_signature, required_fields, "
       "field_generators, patterns, success_count) VALUES ('s', 't', 's::t', '[]', '{}', '[]', 2)");
  // The count goes from 2 to 3, checked below together with `last_used`. A signature without a
  // rule changes 0 rows and is no error.
  EXPECT_EQ(record_rule_success(*db_, "s::t").value_or(-1), 1);
  EXPECT_EQ(record_rule_success(*db_, "s::other").value_or(-1), 0);
  EXPECT_EQ(one(*db_,
                "SELECT success_count || '|' || (last_used IS NOT NULL) FROM parameter_rules "
                "WHERE tool_signature = 's::t'"),
            "3|1");
}

TEST_F(IntentRecords, CurrentSessionIsTheNewestOrNone) {
  exec(*db_, "DELETE FROM conversation_sessions");
  auto none = current_session_id(*db_);
  ASSERT_TRUE(none) << none.error().chain();
  EXPECT_FALSE(none->has_value());
  // The newest session is inserted between the other two, so neither the first nor the last
  // inserted row would pass for it.
  exec(*db_,
       "INSERT INTO conversation_sessions (session_id, start_time, session_type) VALUES "
       "('old', '2024-01-01 00:00:00', 'testing'), ('new', '2025-01-01 00:00:00', 'testing'), "
       "('mid', '2024-06-01 00:00:00', 'testing')");
  EXPECT_EQ(current_session_id(*db_).value_or(std::nullopt), std::optional<std::string>("new"));
}

// One row of the fallback table: the servers to insert and the answer expected from the search.
struct FallbackCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  // Both members are SQL text for `server`, so a configuration carries its own single quotes
  // around the JSON.
  std::vector<std::pair<const char*, const char*>> servers;  // (active, session_config) by id
  // Empty when no server may be chosen.
  std::optional<FallbackServer> expected;
};

// Adds the parameter to the shared fixture, so each case starts from its own set-up.
class FallbackLookup : public IntentRecords, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(FallbackLookup, FindsTheFirstActiveServerThatIsTheFallback) {
  // Switches off the servers already in the table, so one of them can't win by its lower id.
  exec(*db_, "UPDATE mcp_servers SET active = 0");
  int n = 0;
  // Names follow the insertion order, "srv0" then "srv1", so the expected name tells which entry
  // won.
  for (const auto& [active, config] : GetParam().servers)
    server("srv" + std::to_string(n++), active, config);
  auto found = find_fallback_server(*db_);
  // Checks that the search itself succeeded; finding no server is still a success and is compared
  // on the next line.
  ASSERT_TRUE(found) << found.error().chain();
  EXPECT_EQ(*found, GetParam().expected);
}

// The cases cover defaults, configured values, order and refusals. "TextTrueIsNotTrue" and
// "NotJson" contain the word "is_fallback" and so reach the parser, which refuses them;
// "NoMention" is already dropped by the SQL filter.
INSTANTIATE_TEST_SUITE_P(
    Cases, FallbackLookup,
    ::testing::Values(
        FallbackCase{"OnlyTheFlag",
                     {{"1", "'{\"is_fallback\": true}'"}},
                     FallbackServer{"srv0", "chat", "message"}},
        FallbackCase{
            "ConfiguredToolAndParam",
            {{"1",
              "'{\"is_fallback\": true, \"fallback_tool\": \"ask\", \"fallback_param\": \"q\"}'"}},
            FallbackServer{"srv0", "ask", "q"}},
        FallbackCase{"NonTextToolIsChat",
                     {{"1", "'{\"is_fallback\": true, \"fallback_tool\": 5}'"}},
                     FallbackServer{"srv0", "chat", "message"}},
        FallbackCase{"AFalseFlagDoesNotHideALaterFallback",
                     {{"1", "'{\"is_fallback\": false}'"}, {"1", "'{\"is_fallback\": true}'"}},
                     FallbackServer{"srv1", "chat", "message"}},
        FallbackCase{"TheFirstOfTwoFallbacksWins",
                     {{"1", "'{\"is_fallback\": true, \"fallback_tool\": \"one\"}'"},
                      {"1", "'{\"is_fallback\": true, \"fallback_tool\": \"two\"}'"}},
                     FallbackServer{"srv0", "one", "message"}},
        FallbackCase{"InactiveIsNoFallback", {{"0", "'{\"is_fallback\": true}'"}}, std::nullopt},
        FallbackCase{"TextTrueIsNotTrue", {{"1", "'{\"is_fallback\": \"true\"}'"}}, std::nullopt},
        FallbackCase{"NotJson", {{"1", "'is_fallback: yes'"}}, std::nullopt},
        FallbackCase{"NoMention", {{"1", "'{\"requires_session\": false}'"}}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Adds a helper that plants a signal row of a given age and one that reads the table back as text.
class SignalLog : public IntentRecords {
 protected:
  // The row looks like one from a hook and leaves the two brain loader columns unset, so a mark
  // made later can be told from the planted state.
  void signal_at(int seconds_ago, const std::string& window) {
    exec(*db_,
         "INSERT INTO signal_log (fired_at, prompt_excerpt, scan_window, matched_keywords, "
         "max_confidence, fired_signal, auto_routed, source) VALUES (datetime('now', '-" +
             std::to_string(seconds_ago) + " seconds'), 'p', '" + window +
             "', '[\"cpu\"]', 80, 1, 1, 'hook')");
  }
  // Joins a row's columns with "|". `ifnull` is needed because joining with NULL in SQL makes the
  // whole text NULL.
  std::vector<std::string> rows() {
    return texts(*db_,
                 "SELECT prompt_excerpt || '|' || scan_window || '|' || matched_keywords || '|' "
                 "|| max_confidence || '|' || fired_signal || '|' || auto_routed || '|' || "
                 "ifnull(brain_loader_called, 'NULL') || '|' || ifnull(brain_loader_outcome, "
                 "'NULL') || '|' || ifnull(source, 'NULL') FROM signal_log ORDER BY id");
  }
};

TEST_F(SignalLog, ARowOfTheSameWindowFiftyNineSecondsOldIsMarked) {
  exec(*db_, "DELETE FROM signal_log");
  // Stored times have whole seconds: the row and the lookup must fall in the
  // same second of the clock, or the row is 60 seconds old by then.
  using namespace std::chrono;
  // Waits for the first 100 ms or so of a second, at most about 0.9 seconds, which leaves some 900
  // ms for the insert and the lookup.
  while (duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() % 1000 > 100)
    std::this_thread::sleep_for(milliseconds(5));
  signal_at(59, "check cpu");
  // The prompt differs from the planted excerpt "p". That "p" and the source "hook" survive shows
  // that the row was updated and no new one inserted.
  ASSERT_TRUE(log_signal(*db_, "manual_success", "check cpu", "please check cpu"));
  EXPECT_EQ(rows(),
            (std::vector<std::string>{"p|check cpu|[\"cpu\"]|80|1|1|1|manual_success|hook"}));
}

// The first row has the right window but is too old; the second is recent but has another window.
// Both must stay unmarked, and a third row appears with the prompt.
TEST_F(SignalLog, ARowSixtyOneSecondsOldOrOfAnotherWindowGetsANewManualRow) {
  exec(*db_, "DELETE FROM signal_log");
  signal_at(61, "check cpu");
  signal_at(1, "other window");
  ASSERT_TRUE(log_signal(*db_, "manual_error", "check cpu", "please check cpu"));
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "p|check cpu|[\"cpu\"]|80|1|1|NULL|NULL|hook",
                        "p|other window|[\"cpu\"]|80|1|1|NULL|NULL|hook",
                        "please check cpu|check cpu|[]|0|0|0|1|manual_error|manual_cli"}));
}

TEST_F(SignalLog, ThePromptIsCutToTwoHundredCharacters) {
  exec(*db_, "DELETE FROM signal_log");
  ASSERT_TRUE(log_signal(*db_, "manual_success", "w1", std::string(300, 'x')));
  // "é" takes two bytes in UTF-8, so 200 of them are 400 bytes and must be kept whole; a cut by
  // bytes would leave 100.
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "é";
  ASSERT_TRUE(log_signal(*db_, "manual_success", "w2", wide));
  EXPECT_EQ(texts(*db_,
                  "SELECT length(prompt_excerpt) || '/' || length(CAST(prompt_excerpt AS BLOB)) "
                  "FROM signal_log ORDER BY id"),
            (std::vector<std::string>{"200/200", "200/400"}));
}

// The expected text starts with an empty line and ends with one: the last two newlines close the
// rule and write the empty line after it.
TEST_F(IntentRecords, RecentWorkLogsOnAnEmptyTablePrintOnlyTheFrame) {
  exec(*db_, "DELETE FROM work_logs");
  std::ostringstream out;
  ASSERT_TRUE(show_recent_work_logs(*db_, out));
  std::string rule;
  for (int i = 0; i < 70; ++i) rule += "━";
  EXPECT_EQ(out.str(), "\n📋 **RECENT WORK LOGS** (Last 5 tasks)\n" + rule + "\n\n");
}

TEST_F(IntentRecords, RecentWorkLogsShowTheFiveNewestNumbered) {
  exec(*db_, "DELETE FROM work_logs");
  for (int i = 1; i <= 7; ++i)
    exec(*db_, "INSERT INTO work_logs (message, category, agent_type) VALUES ('m" +
                   std::to_string(i) + "', 'c', 'a')");
  // Clears both optional columns of the second newest log, which must then show "general" and
  // "Unknown".
  exec(*db_, "UPDATE work_logs SET category = NULL, agent_type = NULL WHERE message = 'm6'");
  std::ostringstream out;
  ASSERT_TRUE(show_recent_work_logs(*db_, out));
  const std::string text = out.str();
  // Only the last character of the rule is followed by a newline, so the search finds the end of
  // the header and `body` starts at the first log. Of seven logs, m7 down to m3 remain.
  const auto body = text.substr(text.find("━\n") + std::string("━\n").size());
  EXPECT_EQ(
      body,
      "1. [c] m7 - a\n2. [general] m6 - Unknown\n3. [c] m5 - a\n4. [c] m4 - a\n5. [c] m3 - a\n\n");
}

}  // namespace
}  // namespace orv::brain_loader
