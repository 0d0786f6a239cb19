#include "conversations/recorder.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <thread>

#include "db/conversations.h"
#include "db/database.h"
#include "support/core_db.h"
#include "support/scoped_env.h"

namespace orv::conversations {
namespace {

using nlohmann::json;

class RecorderTest : public testing::CoreDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    recorder_ = ConversationRecorder::new_(db_);
  }
  std::int64_t count(std::string_view sql) {
    return db_->with([&](db::Connection& c) { return c.query_int(sql); }).value();
  }
  db::ConversationSession session(const std::string& id) {
    auto all = db_->list_conversation_sessions(std::nullopt, std::nullopt, std::nullopt).value();
    for (auto& s : all)
      if (s.session_id == id) return s;
    ADD_FAILURE() << "no session " << id;
    return {};
  }
  std::unique_ptr<ConversationRecorder> recorder_;
};

ToolExecutionRecord exec(std::string tool, bool ok, std::uint64_t ms) {
  ToolExecutionRecord t;
  t.server_name = "files";
  t.tool_name = std::move(tool);
  t.parameters = {{"path", "/tmp/a"}, {"n", 2}};
  t.result = {{"content", {{{"type", "text"}, {"text", "done"}}}}};
  t.execution_time_ms = ms;
  t.success = ok;
  if (!ok) t.error_message = "boom";
  t.parameter_rule_used = ok ? std::optional<std::string>("rule-7") : std::nullopt;
  return t;
}

TEST_F(RecorderTest, SessionEntriesToolCallsMetricsAndEnd) {
  auto id = recorder_->start_session();
  ASSERT_TRUE(id) << id.error().chain();
  EXPECT_TRUE(re2::RE2::FullMatch(
      *id, "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))
      << *id;
  EXPECT_EQ(recorder_->active_session(), *id);
  EXPECT_EQ(session(*id).session_type, "qo_command");
  EXPECT_EQ(session(*id).end_time, std::nullopt);

  ASSERT_TRUE(recorder_->record_interaction(
      *id, "read a", "done", {exec("read", true, 12), exec("write", false, 30)}, 50, "qo_command"));
  ASSERT_TRUE(recorder_->record_interaction(*id, "again", "", {}, 7, "intelligent_query"));

  const auto s = session(*id);
  EXPECT_EQ(s.total_interactions, 2u);
  EXPECT_EQ(s.total_execution_time_ms, 57u);

  const auto entries = db_->list_conversation_entries(*id).value();
  ASSERT_EQ(entries.size(), 2u);
  const auto& first = entries[0].user_query == "read a" ? entries[0] : entries[1];
  EXPECT_EQ(first.interaction_type, "qo_command");
  EXPECT_EQ(first.ai_response, "done");
  EXPECT_EQ(first.execution_time_ms, 50u);

  const auto tools = db_->list_entry_tool_executions(first.entry_id).value();
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].tool_name, "read");
  EXPECT_EQ(json::parse(tools[0].parameters), (json{{"n", 2}, {"path", "/tmp/a"}}));
  EXPECT_EQ(json::parse(tools[0].result), exec("read", true, 0).result);
  EXPECT_TRUE(tools[0].success);
  EXPECT_EQ(tools[1].tool_name, "write");
  EXPECT_FALSE(tools[1].success);
  EXPECT_EQ(tools[1].error_message, "boom");
  EXPECT_EQ(tools[1].execution_time_ms, 30u);
  EXPECT_EQ(
      count(
          "SELECT COUNT(*) FROM conversation_tool_executions WHERE parameter_rule_used = 'rule-7' "
          "AND execution_order = 0"),
      1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation_entries WHERE privacy_mode = 'full'"), 2);

  const auto perf = db_->session_metrics(*id, "performance").value();
  EXPECT_EQ(perf.size(), 2u);
  EXPECT_EQ(db_->session_metrics(*id, "error").value(),
            (std::vector<std::pair<std::string, double>>{{"failed_tool_calls", 1.0}}));

  ASSERT_TRUE(recorder_->end_session(*id));
  EXPECT_NE(session(*id).end_time, std::nullopt);
  EXPECT_EQ(recorder_->active_session(), std::nullopt);
}

TEST_F(RecorderTest, FailedInteractionLeavesNothingBehind) {
  auto id = recorder_->start_session("testing");
  ASSERT_TRUE(id);

  auto unknown =
      recorder_->record_interaction("no-such-session", "q", "a", {exec("read", true, 1)}, 5);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().chain(),
            "record conversation interaction: no conversation session 'no-such-session'");

  // The entry is refused after the session's totals were already raised:
  // the whole interaction must roll back.
  auto refused =
      recorder_->record_interaction(*id, "q", "a", {exec("read", true, 1)}, 5, "not-a-kind");
  ASSERT_FALSE(refused);
  EXPECT_EQ(session(*id).total_interactions, 0u);
  EXPECT_EQ(session(*id).total_execution_time_ms, 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation_entries"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation_tool_executions"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation_metrics"), 0);

  EXPECT_FALSE(recorder_->start_session("not-a-kind"));
  auto end_unknown = recorder_->end_session("nope");
  ASSERT_FALSE(end_unknown);
  EXPECT_EQ(end_unknown.error().message(), "no conversation session 'nope'");
}

TEST_F(RecorderTest, EndedTwiceKeepsTheFirstEndAndSessionsAreSharedAcrossThreads) {
  std::vector<std::thread> threads;
  std::vector<std::string> ids(8);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    threads.emplace_back([&, i] {
      auto id = recorder_->start_session();
      ASSERT_TRUE(id);
      ASSERT_TRUE(recorder_->record_interaction(*id, "q" + std::to_string(i), "a",
                                                {exec("read", true, 1)}, 1));
      ids[i] = *id;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(count("SELECT COUNT(DISTINCT session_id) FROM conversation_sessions"), 8);
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation_tool_executions"), 8);

  ASSERT_TRUE(recorder_->end_session(ids[0]));
  db_->with([&](db::Connection& c) {
       return c.execute(
           "UPDATE conversation_sessions SET end_time = '2000-01-01 00:00:00' WHERE session_id = "
           "?1",
           ids[0]);
     })
      .value();
  ASSERT_TRUE(recorder_->end_session(ids[0]));
  EXPECT_EQ(session(ids[0]).end_time, "2000-01-01 00:00:00");
}

TEST(UsageTracker, NoneEvenWithTheTrackingVariablesSet) {
  testing::EnvGuard env;
  env.set("ORV_USER_ID", "u-1");
  env.set("ORV_TOKEN", "t-1");
  EXPECT_EQ(UsageTracker::from_env(), nullptr);
}

}  // namespace
}  // namespace orv::conversations
