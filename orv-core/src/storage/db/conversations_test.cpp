// The conversation analytics reads on a real core file: order, limits,
// windows, the built statements' binds and the strict column reads.
#include "db/conversations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::db {
namespace {

using orv::testing::exec;

// Gives each test its own new core file with the same rows. Most times are relative to now, so the
// windows hold on whatever day the tests run.
class Conversations : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::new_((dir_.path() / "orv-core.db").string());
    // A fatal failure in SetUp keeps the test body from running, so the bodies can use db_ without
    // checking it.
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
    // Some rows are inserted against their expected order (e2 before e1, execution_order 2 before
    // 1), so a read that lost its ORDER BY would show. The 5000000000 ms total does not fit in 32
    // bits.
    exec(*db_, R"sql(
      INSERT INTO conversation_sessions (session_id, start_time, session_type, user_id, end_time,
                                         total_interactions, total_execution_time_ms) VALUES
        ('old', datetime('now', '-10 days'), 'qo_command', 'u', datetime('now', '-9 days'), 2, 5000000000),
        ('new', datetime('now', '-1 hours'), 'debugging', NULL, NULL, 1, 0);
      INSERT INTO conversation_entries (entry_id, session_id, timestamp, interaction_type, user_query,
                                        ai_response, execution_time_ms, context_snapshot) VALUES
        ('e2', 'old', datetime('now', '-9 days'), 'qo_command', 'list my servers', 'ok', 20, '{"a":1}'),
        ('e1', 'old', datetime('now', '-10 days'), 'qo_command', 'list', NULL, 10, NULL),
        ('e3', 'new', datetime('now', '-1 hours'), 'qo_command', ' leading', NULL, 5, NULL),
        ('e4', 'new', datetime('now', '-1 hours'), 'qo_command', 'list' || char(9) || 'tabbed', NULL, 5, NULL),
        ('e5', 'new', datetime('now', '-1 hours'), 'qo_command', 'list all', NULL, 5, NULL);
      INSERT INTO conversation_tool_executions (entry_id, server_name, tool_name, parameters, result,
                                                execution_time_ms, success, error_message, execution_order) VALUES
        ('e3', 'fs', 'read', '{}', '{"ok":1}', 30, 2, NULL, 2),
        ('e3', 'fs', 'read', '{"p":1}', '{}', 10, 1, 'slow', 1),
        ('e3', 'git', 'log', '{}', '{}', 5, 0, 'failed', 3),
        ('e2', 'fs', 'read', '{}', '{}', 1000, 1, NULL, 1);
      INSERT INTO conversation_metrics (session_id, metric_type, metric_name, metric_value, calculated_at) VALUES
        ('new', 'quality', 'clarity', 0.5, datetime('now')),
        ('new', 'quality', 'clarity', 1, datetime('now')),
        ('new', 'quality', 'depth', 3, datetime('now')),
        ('old', 'quality', 'clarity', 9, datetime('now', '-10 days')),
        ('new', 'usage', 'calls', 4, datetime('now'));
      INSERT INTO conversation_context (entry_id, context_type, context_data, created_at) VALUES
        ('e1', 'performance', '{"x":1}', '2026-01-01 00:00:01'),
        ('e1', 'query_analysis', '{"x":2}', '2026-01-01 00:00:02'),
        ('e3', 'performance', '{"x":3}', '2026-01-01 00:00:03');
    )sql");
  }
  std::vector<std::string> session_ids(std::optional<std::uint32_t> limit,
                                       std::optional<std::uint32_t> days,
                                       std::optional<std::string_view> type) {
    auto sessions = db_->list_conversation_sessions(limit, days, type);
    // A failed read is recorded but does not stop the helper; value_or below then yields no rows
    // instead of touching a missing value.
    EXPECT_TRUE(sessions) << sessions.error().chain();
    std::vector<std::string> out;
    for (const auto& s : sessions.value_or(std::vector<ConversationSession>{}))
      out.push_back(s.session_id);
    return out;
  }
  std::vector<std::string> context_data(std::optional<std::string_view> entry,
                                        std::optional<std::string_view> type,
                                        std::optional<std::uint32_t> limit) {
    // The context_data texts differ in every row, so they are enough to tell which rows came back
    // and in what order.
    auto rows = db_->query_conversation_context(entry, type, limit);
    EXPECT_TRUE(rows) << rows.error().chain();
    std::vector<std::string> out;
    for (const auto& r : rows.value_or(std::vector<ConversationContextRecord>{}))
      out.push_back(r.context_data);
    return out;
  }

  // Members are destroyed in reverse order, so db_ lets go of the database before the directory
  // goes; keep dir_ declared first.
  orv::testing::TempDir dir_;
  DatabasePtr db_;
};

TEST_F(Conversations, SessionsComeNewestFirstWithinTheirLimitWindowAndType) {
  using V = std::vector<std::string>;
  EXPECT_EQ(session_ids(std::nullopt, std::nullopt, std::nullopt), (V{"new", "old"}));
  EXPECT_EQ(session_ids(1, std::nullopt, std::nullopt), (V{"new"}));
  // A limit of 0 is a real limit, not a way to ask for everything.
  EXPECT_EQ(session_ids(0, std::nullopt, std::nullopt), V{});
  // The session from an hour ago is inside two days, the one from ten days ago is not. With 0 days
  // the window starts now and drops both.
  EXPECT_EQ(session_ids(std::nullopt, 2, std::nullopt), (V{"new"}));
  EXPECT_EQ(session_ids(std::nullopt, 0, std::nullopt), V{});
  // Thirty days cover both sessions, so here the type alone decides.
  EXPECT_EQ(session_ids(std::nullopt, 30, "qo_command"), (V{"old"}));
  // A type is bound, never written into the statement.
  EXPECT_EQ(session_ids(std::nullopt, std::nullopt, "x' OR '1'='1"), V{});

  auto sessions = db_->list_conversation_sessions(std::nullopt, std::nullopt, "qo_command").value();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].user_id, "u");
  EXPECT_TRUE(sessions[0].end_time);
  EXPECT_EQ(sessions[0].total_interactions, 2u);
  EXPECT_EQ(sessions[0].total_execution_time_ms, 5000000000u);
}

TEST_F(Conversations, AnOutOfRangeOrMistypedColumnFailsTheWholeRead) {
  // Only the older row is spoiled. It is read second, after a row that decodes well, and the whole
  // result still has to be an error rather than a partial list.
  exec(*db_, "UPDATE conversation_sessions SET total_interactions = -1 WHERE session_id = 'old'");
  auto negative = db_->list_conversation_sessions(std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().message(), "Integer -1 out of range at index 5");

  // 4294967296 is 2^32, one more than a uint32 holds; the next update sets the largest value that
  // fits, and the read works again.
  exec(*db_,
       "UPDATE conversation_sessions SET total_interactions = 4294967296 WHERE session_id = 'old'");
  EXPECT_FALSE(db_->list_conversation_sessions(std::nullopt, std::nullopt, std::nullopt));
  exec(*db_,
       "UPDATE conversation_sessions SET total_interactions = 4294967295 WHERE session_id = 'old'");
  EXPECT_TRUE(db_->list_conversation_sessions(std::nullopt, std::nullopt, std::nullopt));

  // Only the git call of e3 has execution order 3. Its parameters column is index 2 of the SELECT
  // list, as the message says.
  exec(*db_, "UPDATE conversation_tool_executions SET parameters = NULL WHERE execution_order = 3");
  auto executions = db_->list_entry_tool_executions("e3");
  ASSERT_FALSE(executions);
  EXPECT_EQ(executions.error().message(), "Invalid column type Null at index: 2, name: parameters");
}

TEST_F(Conversations, EntriesAndToolCallsComeInTheirOwnOrder) {
  auto entries = db_->list_conversation_entries("old").value();
  ASSERT_EQ(entries.size(), 2u);
  // e1 is a day older than e2 and so comes first, although it was inserted second.
  EXPECT_EQ(entries[0].entry_id, "e1");
  EXPECT_EQ(entries[0].ai_response, std::nullopt);
  EXPECT_EQ(entries[1].context_snapshot, R"({"a":1})");
  EXPECT_EQ(db_->list_conversation_entries("none").value(), std::vector<ConversationEntry>{});

  // Whole records are compared, in execution order 1, 2, 3. The second was stored with success 2
  // and reads as true.
  EXPECT_EQ(
      db_->list_entry_tool_executions("e3").value(),
      (std::vector<ToolExecutionRecord>{{"fs", "read", R"({"p":1})", "{}", 10, true, "slow"},
                                        {"fs", "read", "{}", R"({"ok":1})", 30, true, std::nullopt},
                                        {"git", "log", "{}", "{}", 5, false, "failed"}}));
}

TEST_F(Conversations, ContextRowsBindTheirFiltersInOrder) {
  using V = std::vector<std::string>;
  EXPECT_EQ(context_data(std::nullopt, std::nullopt, std::nullopt),
            (V{R"({"x":3})", R"({"x":2})", R"({"x":1})"}));
  // Two of three rows remain and they are the newest two, so the limit acts after the sort.
  EXPECT_EQ(context_data(std::nullopt, std::nullopt, 2), (V{R"({"x":3})", R"({"x":2})"}));
  // With the type alone its placeholder is ?1; the case with both filters below makes it ?2. A
  // wrong number would fail or match other rows.
  EXPECT_EQ(context_data(std::nullopt, "performance", std::nullopt),
            (V{R"({"x":3})", R"({"x":1})"}));
  EXPECT_EQ(context_data("e1", std::nullopt, std::nullopt), (V{R"({"x":2})", R"({"x":1})"}));
  EXPECT_EQ(context_data("e1", "performance", 5), (V{R"({"x":1})"}));
}

TEST_F(Conversations, MetricsAggregateByNameWithinTheirSessionAndWindow) {
  auto pairs = db_->session_metrics("new", "quality").value();
  // session_metrics promises no order, so the pairs are sorted by name and then value before they
  // are compared.
  std::sort(pairs.begin(), pairs.end());
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, double>>{
                       {"clarity", 0.5}, {"clarity", 1}, {"depth", 3}}));

  // Clarity over both sessions is (0.5 + 1 + 9) / 3 = 3.5, which puts it ahead of depth at 3.
  EXPECT_EQ(db_->aggregate_metrics("quality", std::nullopt, std::nullopt).value(),
            (std::vector<MetricAggregate>{{"clarity", 3.5, 9, 0.5, 3}, {"depth", 3, 3, 3, 1}}));
  // Without the old session's 9, clarity falls to (0.5 + 1) / 2 = 0.75 and depth moves to the
  // front, as the sort is by average.
  EXPECT_EQ(db_->aggregate_metrics("quality", "new", 1).value(),
            (std::vector<MetricAggregate>{{"depth", 3, 3, 3, 1}, {"clarity", 0.75, 1, 0.5, 2}}));
  EXPECT_EQ(db_->aggregate_metrics("quality", std::nullopt, 1).value().size(), 2u);
  // With GROUP BY, no matching rows means no groups, so the result is empty instead of one row of
  // NULLs.
  EXPECT_EQ(db_->aggregate_metrics("error", "new", 1).value(), std::vector<MetricAggregate>{});
}

TEST_F(Conversations, ToolStatsAndFirstWordsCountEntriesWithinTheWindow) {
  // e2's call is older than the window; a success of 2 is a call, not a success.
  EXPECT_EQ(db_->tool_performance_stats(7).value(),
            (std::vector<ToolPerformanceStat>{{"fs", "read", 20, 2, 1}, {"git", "log", 5, 1, 0}}));
  // The wider window adds e2's call of 1000 ms: (30 + 10 + 1000) / 3 for the average, three calls,
  // two of them stored with success 1.
  EXPECT_EQ(db_->tool_performance_stats(30).value().front(),
            (ToolPerformanceStat{"fs", "read", 1040.0 / 3, 3, 2}));

  auto words = db_->top_query_first_words(7).value();
  // All three words occur once, and the statement does not order ties, so the test sorts them
  // itself.
  std::sort(words.begin(), words.end());
  // The empty word comes from the query with a leading space, and the tab does not end a word.
  EXPECT_EQ(words, (std::vector<std::pair<std::string, std::uint32_t>>{
                       {"", 1}, {"list", 1}, {"list\ttabbed", 1}}));
  auto all = db_->top_query_first_words(30).value();
  ASSERT_FALSE(all.empty());
  // e1 and e2 now join e5, which makes "list" the sole word with three uses, so its place at the
  // front is certain without sorting.
  EXPECT_EQ(all.front(), (std::pair<std::string, std::uint32_t>{"list", 3}));
}

}  // namespace
}  // namespace orv::db
