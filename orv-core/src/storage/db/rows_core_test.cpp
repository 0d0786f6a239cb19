// Row decoders of the core list queries against real SQLite rows: each
// statement's columns land in the right fields, NULLs and wrong storage
// classes fail the whole list, embeddings and open loops decode as stored.
#include "db/rows_core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/rows.h"
#include "util/json_instances.h"

namespace orv::db {
namespace {

using nlohmann::json;

// Tables with the columns the statements read, without types or
// constraints, so a test can store any value in any column.
constexpr std::string_view kTables = R"sql(
CREATE TABLE scheduled_task_runs (id, delivered_to, delivery_ok);
CREATE TABLE intent_mappings (keyword, server_name, tool_name, priority);
CREATE TABLE turn_events (id, turn_id, conversation_id, source, at, payload, kind);
CREATE TABLE conversation_sessions (session_id, start_time);
CREATE TABLE scheduled_tasks (id, name, schedule, schedule_type, payload_type, payload, enabled, one_shot,
                              next_run_at, last_run_at, timezone);
CREATE TABLE intent_embeddings (server_name, tool_name, source_text, embedding);
CREATE TABLE tools (server_id, name);
CREATE TABLE hooks (id, name, event_name, matcher_type, matcher_value, hook_type, hook_command, hook_config,
                    priority, enabled);
CREATE TABLE open_loops (id, kind, ref, source_turn, host_opened, opened_at, due_at, closed_at, closed_by, snoozes);
CREATE TABLE skill_embeddings (skill_name, source_text, embedding);
CREATE TABLE skills_registry (name, is_active);
)sql";

// 1.0f and -2.5f little-endian, then two bytes that do not fill a float.
constexpr std::string_view kTenBytes = "X'0000803F000020C0ABCD'";

// Runs the core list statements and their decoders against an in-memory SQLite database. The
// fixture opens a connection and creates the tables before each test; a test then inserts rows
// with `exec` and reads them back with `list`, which prepares, binds and collects in one call.
// Expected values therefore cover the SQL filters and ordering together with the decoding. The
// failure tests compare whole error messages, so a change of wording, column position or read
// order shows up there.
class RowsCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GoogleTest builds a new fixture object for each test, and each ":memory:" connection is its
    // own database, so no rows carry over between tests.
    auto c = Connection::open(":memory:", kReadWrite | kCreate);
    ASSERT_TRUE(c) << c.error().message();
    conn_ = std::move(*c);
    exec(kTables);
  }

  // ASSERT macros need a function returning void. A failure ends only this helper; a test that
  // called it records the failure and runs on.
  void exec(std::string_view sql) {
    auto st = conn_.execute_batch(sql);
    ASSERT_TRUE(st) << st.error().message() << "\n" << sql;
  }

  // Every row of `sql` through `decode`, all or nothing.
  template <class Decode, class... Args>
  auto list(std::string_view sql, Decode decode, const Args&... args) {
    auto st = conn_.prepare(sql);
    // EXPECT is used because the function returns a value, which the bare return inside ASSERT
    // would not allow.
    EXPECT_TRUE(st) << st.error().message() << "\n" << sql;
    EXPECT_TRUE(st->bind_all(args...));
    // The statement is destroyed on return, so `decode` has to produce owned values; views into
    // the row would dangle.
    return collect_rows(*st, decode);
  }

  Connection conn_;
};

TEST_F(RowsCoreTest, EachStatementFillsItsRecordInColumnOrder) {
  // The rows are picked so that the filters have something to drop: an empty target, a failed
  // delivery, a tool event, a recent session, a disabled hook and an inactive skill.
  exec(R"sql(
    INSERT INTO scheduled_task_runs VALUES (1, 'chat:a', 1), (2, '', 1), (3, 'mail:b', 0), (4, 'chat:c', NULL);
    INSERT INTO intent_mappings VALUES ('weather', 'noaa', 'forecast', 20), ('hi', 'orv-core', 'qc_hello', 90);
    INSERT INTO turn_events VALUES (7, 't7', 'c1', 'cli', '2026-01-01 10:00:00', NULL, 'user/message'),
                                   (8, 't8', 'c1', 'cli', '2026-01-01 10:01:00', '{"x":1}', 'user/message'),
                                   (9, 't9', 'c1', 'cli', '2026-01-01 10:02:00', 'p', 'tool/call');
    INSERT INTO conversation_sessions VALUES ('old', '2000-01-01 00:00:00'), ('new', datetime('now'));
    INSERT INTO scheduled_tasks VALUES
      (1, 'brief', '0 7 * * *', 'cron', 'query', 'morning brief', 1, 0, NULL, '2026-01-01 07:00:00', '@user'),
      (2, 'ping', '5m', 'every', 'query', 'ping', 1, 1, '2026-01-02 00:00:00', NULL, 'UTC');
    INSERT INTO tools VALUES (4, 'forecast'), (5, 'other');
    INSERT INTO hooks VALUES (3, 'guard', 'pre_tool', NULL, 'rm *', 'command', 'check.sh', '{"t":1}', 10, 1),
                             (4, 'off', 'pre_tool', 'glob', NULL, 'command', 'x', NULL, 5, 0);
    INSERT INTO skill_embeddings VALUES ('tdd', 'tests first', X'0000803F'), ('gone', 'x', X'');
    INSERT INTO skills_registry VALUES ('tdd', 1), ('gone', 0), ('plain', NULL);
  )sql");

  // Run 2 has an empty target and run 3 has delivery_ok 0. Run 4 stays because NULL IS NOT 0 is
  // true in SQLite, and descending ids put it ahead of run 1.
  EXPECT_EQ(list(kRecentDeliveryTargetsSql, decode_text_row, 10).value(), (std::vector<std::string>{"chat:c", "chat:a"}));
  EXPECT_EQ(list(kListIntentMappingsSql, decode_intent_mapping_row).value(),
            (std::vector<IntentMappingRow>{{"hi", "orv-core", "qc_hello", 90}, {"weather", "noaa", "forecast", 20}}));
  // The bound 7 is exclusive, which drops event 7, and event 9 is of another kind, so only event 8
  // is left.
  EXPECT_EQ(list(kUserMessagesAfterSql, decode_user_message_row, 7, 5).value(),
            (std::vector<UserMessageRow>{{8, "t8", "c1", "cli", "2026-01-01 10:01:00", "{\"x\":1}"}}));
  EXPECT_EQ(list(kOldSessionIdsSql, decode_text_row, "-30 days").value(), (std::vector<std::string>{"old"}));
  EXPECT_EQ(list(kEnabledTasksInTimezoneSql, decode_zone_task_row, "@user").value(),
            (std::vector<ZoneTaskRow>{{1, "0 7 * * *", "cron"}}));
  // Task 1 is due because its next_run_at is NULL. Task 2 is not: the times compare as text, and
  // "2026-01-02 00:00:00" sorts after the bound value.
  EXPECT_EQ(list(kDueTasksSql, decode_due_task_row, "2026-01-01 00:00:00").value(),
            (std::vector<DueTaskRow>{{1, "brief", "query", "morning brief"}}));
  EXPECT_EQ(list(kServerToolNamesSql, decode_text_row, 4).value(), (std::vector<std::string>{"forecast"}));
  EXPECT_EQ(list(kListScheduledTasksSql, decode_scheduled_task_row).value(),
            (std::vector<ScheduledTaskRow>{
                {1, "brief", "0 7 * * *", "cron", "morning brief", 1, 0, std::nullopt, "2026-01-01 07:00:00"},
                {2, "ping", "5m", "every", "ping", 1, 1, "2026-01-02 00:00:00", std::nullopt}}));
  // Task 2 is enabled but has the type 'every', which this statement leaves out.
  EXPECT_EQ(list(kListedTasksSql, decode_listed_task_row).value(),
            (std::vector<ListedTaskRow>{{1, "brief", "0 7 * * *", "cron", "@user", std::nullopt}}));
  // Only the count is compared, because this statement has no ORDER BY to fix the sequence.
  EXPECT_EQ(list(kIntentKeywordsSql, decode_text_pair_row).value().size(), 2u);
  EXPECT_EQ(list(kServerIntentMappingsSql, decode_text_pair_row, "noaa").value(),
            (std::vector<TextPairRow>{{"weather", "forecast"}}));
  // "plain" has a NULL is_active, which COALESCE turns into 1, so it counts as active; "gone"
  // holds 0 and is left out.
  EXPECT_EQ(list(kActiveSkillNamesSql, decode_text_row).value(), (std::vector<std::string>{"plain", "tdd"}));
  // The join drops "gone" as inactive, and "plain" has no embedding row to join with. Unlike the
  // names statement above, this one compares is_active directly, so a NULL there would not match.
  EXPECT_EQ(list(kSkillEmbeddingsSql, decode_skill_embedding_row).value(),
            (std::vector<SkillEmbeddingRow>{{"tdd", "tests first", {1.0f}}}));

  const std::vector<HookRecord> hooks = {
      {3, "guard", "pre_tool", std::nullopt, "rm *", "command", "check.sh", "{\"t\":1}", 10, 1}};
  // kHookColumns ends after the column list, so the appended text must begin with a space before
  // FROM.
  EXPECT_EQ(list(std::string(kHookColumns) + " FROM hooks WHERE event_name = ?1 AND enabled = 1 ORDER BY priority "
                                             "ASC, id ASC",
                 decode_hook_record, "pre_tool")
                .value(),
            hooks);
  // The statement does not filter on `enabled`, so the disabled hook is returned as well.
  EXPECT_EQ(list(kEventHooksSql, decode_hook_record, "pre_tool").value().size(), 2u);
  // Both hooks share an event name, so priority decides: 5 comes before 10.
  EXPECT_EQ(list(kAllHooksSql, decode_hook_record).value().front().name, "off");
}

TEST_F(RowsCoreTest, EmbeddingsDecodeLittleEndianFloats) {
  // The first BLOB has ten bytes, enough for two floats and a remainder of two; the second is
  // empty and must still yield a row.
  exec("INSERT INTO intent_embeddings VALUES ('noaa', 'forecast', 'weather today', " + std::string(kTenBytes) +
       "), ('noaa', 'alerts', 'storm', X'')");
  auto rows = list(kIntentEmbeddingsSql, decode_intent_embedding);
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(*rows, (std::vector<IntentEmbedding>{{"noaa", "forecast", "weather today", {1.0f, -2.5f}},
                                                  {"noaa", "alerts", "storm", {}}}));

  // The BLOB is read first: a row with both a NULL embedding and a NULL
  // text fails on the embedding.
  exec("INSERT INTO intent_embeddings VALUES (NULL, 'x', 'y', NULL)");
  // The two good rows are still in the table, so this also shows that one bad row discards the
  // rows gathered before it.
  auto broken = list(kIntentEmbeddingsSql, decode_intent_embedding);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "Invalid column type Null at index: 3, name: embedding");
}

TEST_F(RowsCoreTest, OpenLoopBecomesAnObjectWithParsedJsonMembers) {
  exec(R"sql(
    INSERT INTO open_loops VALUES
      (1, 'promise', '{"turn":"t1","words":[1,2]}', 't1', 'cli', '2026-01-01 09:00:00', '2026-01-02 09:00:00',
       NULL, NULL, NULL),
      (2, 'question', 'send the deck', NULL, 'chat', '2026-01-01 10:00:00', NULL, '2026-01-03 00:00:00', 'user',
       '[{"until":"2026-01-05"}]'),
      (3, 'promise', '42', NULL, 'cli', 'x', NULL, NULL, NULL, '{"n":1}'),
      (4, 'promise', NULL, NULL, 'cli', 'x', NULL, NULL, NULL, 'not json');
  )sql");
  // The expression due_at IS NULL is 0 for loop 1 and 1 for the others. Loop 1 therefore comes
  // first and loops 2, 3 and 4 follow by id, which makes index i hold loop i + 1.
  auto loops = list(std::string(kOpenLoopsBaseSql) + " ORDER BY (due_at IS NULL), due_at, id", decode_open_loop);
  ASSERT_TRUE(loops) << loops.error().message();
  ASSERT_EQ(loops->size(), 4u);
  // Members come out in name order.
  EXPECT_EQ((*loops)[0].dump(),
            R"({"closed_at":null,"closed_by":null,"due_at":"2026-01-02 09:00:00","host_opened":"cli","id":1,)"
            R"("kind":"promise","opened_at":"2026-01-01 09:00:00","ref":{"turn":"t1","words":[1,2]},)"
            R"("snoozes":[],"source_turn":"t1"})");
  // The stored text is "send the deck", which is not JSON, so the member is null although the
  // column is not NULL.
  EXPECT_EQ((*loops)[1]["ref"], json(nullptr));
  EXPECT_EQ((*loops)[1]["snoozes"], json::parse(R"([{"until":"2026-01-05"}])"));
  EXPECT_EQ((*loops)[1]["closed_by"], json("user"));
  EXPECT_EQ((*loops)[2]["ref"], json(42));
  // An object is kept as it is: the array fallback does not enforce a type.
  EXPECT_EQ((*loops)[2]["snoozes"], json::parse(R"({"n":1})"));
  EXPECT_EQ((*loops)[3]["ref"], json(nullptr));
  EXPECT_EQ((*loops)[3]["snoozes"], json::array());
}

TEST_F(RowsCoreTest, AnUnreadableRowFailsTheWholeList) {
  struct Case {
    std::string rows;  // inserted after two good hooks
    std::string error;
  };
  // Each case spoils one column of an otherwise valid hook. The tables declare no column types, so
  // 3.5 and 'high' are stored unconverted, and the cast stores the byte FF, which cannot occur in
  // UTF-8, as TEXT. 4294967296 is 2^32, beyond the 32-bit range.
  const Case cases[] = {
      {"(3, 'c', 'e', NULL, NULL, 'command', NULL, NULL, 3, 1)",
       "Invalid column type Null at index: 6, name: hook_command"},
      {"(3, 'c', 'e', NULL, NULL, 'command', 'x', NULL, 3, 4294967296)", "Integer 4294967296 out of range at index 9"},
      {"(3.5, 'c', 'e', NULL, NULL, 'command', 'x', NULL, 3, 1)", "Invalid column type Real at index: 0, name: id"},
      {"(3, 'c', 'e', NULL, NULL, 'command', 'x', NULL, 'high', 1)",
       "Invalid column type Text at index: 8, name: priority"},
      {"(3, 'c', 'e', NULL, NULL, 'command', CAST(X'FF' AS TEXT), NULL, 3, 1)",
       "Invalid UTF-8 text at index: 6, name: hook_command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    // The table is emptied first so that the cases do not add up. The bad row sorts last, by
    // priority 3 or by 'high', since SQLite orders text after integers, so two good rows have been
    // collected when it fails.
    exec("DELETE FROM hooks; INSERT INTO hooks VALUES (1, 'a', 'e', 'glob', '*', 'command', 'x', NULL, 1, 1), "
         "(2, 'b', 'e', NULL, NULL, 'command', 'y', NULL, 2, 1), " +
         c.rows);
    auto hooks = list(kEventHooksSql, decode_hook_record, "e");
    ASSERT_FALSE(hooks);
    EXPECT_EQ(hooks.error().message(), c.error);
  }

  // The columns left out become NULL. Neither matters here: the optional run times come after
  // `enabled`, which is column 5 of this statement and fails first.
  exec("INSERT INTO scheduled_tasks (id, name, schedule, schedule_type, payload, enabled, one_shot) VALUES "
       "(1, 'n', 's', 'cron', 'p', 4294967296, 0)");
  auto tasks = list(kListScheduledTasksSql, decode_scheduled_task_row);
  ASSERT_FALSE(tasks);
  EXPECT_EQ(tasks.error().message(), "Integer 4294967296 out of range at index 5");
}

TEST_F(RowsCoreTest, EmbeddingBytes) {
  // The length is passed explicitly because the literal holds zero bytes; a view built from the
  // pointer alone would end at the first one and be empty.
  EXPECT_EQ(decode_embedding(std::string_view("\x00\x00\x80\x3f\x00\x00\x20\xc0\xab\xcd", 10)),
            (std::vector<float>{1.0f, -2.5f}));
  EXPECT_EQ(decode_embedding(std::string_view("\x00\x00\x80", 3)), std::vector<float>{});
  EXPECT_EQ(decode_embedding(""), std::vector<float>{});
}

}  // namespace
}  // namespace orv::db
