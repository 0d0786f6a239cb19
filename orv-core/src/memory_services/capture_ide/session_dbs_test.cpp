#include "capture_ide/session_dbs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/gateway_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::capture_ide {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void sql(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  auto conn = sqlite::Connection::open(file.string(), sqlite::kReadWrite | sqlite::kCreate);
  ASSERT_TRUE(conn) << conn.error().chain();
  auto done = conn->execute_batch(text);
  ASSERT_TRUE(done) << done.error().chain();
}

// A home folder with the assistants' session databases and a project folder
// holding the core database and the gateway's.
struct SessionCapture {
  TempDir home;
  TempDir project;
  testing::EnvGuard env;
  CapturePaths paths{testing::gateway_db_under(project.path()), project.path() / "orv-core.db",
                     project.path()};
  std::string log;

  SessionCapture() {
    env.set("HOME", home.path().c_str());
    env.set("HERMES_SESSION_ID", nullptr);
    testing::create_gateway_db(paths.gateway_db);
    sql(paths.core_db, "CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  }

  fs::path hermes_db() const { return home.path() / ".hermes" / "state.db"; }
  fs::path openclaw_db(std::string_view agent) const {
    return home.path() / ".openclaw" / "agents" / agent / "agent" / "openclaw-agent.sqlite";
  }

  void hermes(std::string_view rows) {
    if (!fs::exists(hermes_db())) {
      sql(hermes_db(),
          "PRAGMA journal_mode=WAL;"
          "CREATE TABLE sessions (id TEXT PRIMARY KEY, cwd TEXT, title TEXT, started_at REAL);"
          "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT, role TEXT,"
          " content TEXT, timestamp REAL, active INTEGER DEFAULT 1, tool_calls TEXT);");
    }
    sql(hermes_db(), rows);
  }

  Result<CaptureStats> pass(Status (*step)(CaptureWrites&, std::uint64_t, CaptureStats&),
                            std::uint64_t max_turns = 300) {
    CaptureStats stats;
    CaptureWrites writes(paths, stats);
    ::testing::internal::CaptureStderr();
    auto done = writes.finish(step(writes, max_turns, stats));
    log = ::testing::internal::GetCapturedStderr();
    if (!done) return fail(done.error());
    return stats;
  }
  std::vector<std::string> contents(
      std::optional<std::string_view> conversation = std::nullopt) const {
    std::vector<std::string> out;
    for (const auto& m : testing::gateway_messages(paths.gateway_db, conversation))
      out.push_back(m.conversation_id + " " + m.role + ": " + m.content);
    return out;
  }
  std::optional<std::string> mark(std::string_view key) const {
    return capture_cursor_get(paths.core_db, key);
  }
};

constexpr const char* kTwoSessions =
    "INSERT INTO sessions (id, cwd, title) VALUES ('s1', NULL, NULL), ('s2', NULL, '');"
    "INSERT INTO messages (session_id, role, content, timestamp, active) VALUES"
    " ('s1', 'user', 'first question', 1784275509.5, 1),"
    " ('s2', 'user', '[{\"type\":\"text\",\"text\":\"other question\"}]', 1784275510, 1),"
    " ('s1', 'tool', 'tool output text', 1784275511, 1),"
    " ('s1', 'assistant', 'inactive answer', 1784275512, 0),"
    " ('s1', 'assistant', 'first answer', 1784275513, 1),"
    " ('s2', 'assistant', 'other answer', NULL, 1);";

TEST(HermesCapture, GroupsNewRowsBySessionOnceAndReadsTheStoreReadOnly) {
  SessionCapture f;
  f.hermes(kTwoSessions);
  const std::string before = testing::read_file(f.hermes_db());
  const std::string key = "capture_ide:hermes:" + store_id(f.hermes_db()) + ":last_id";

  auto s1 = f.pass(capture_hermes);
  ASSERT_TRUE(s1) << s1.error().chain();
  EXPECT_EQ(*s1, (CaptureStats{1, 3, 2, 0}));
  EXPECT_EQ(f.log, "[capture-ide] hermes s1: +2 turn(s)\n[capture-ide] hermes s2: +1 turn(s)\n");
  EXPECT_EQ(f.contents(), (std::vector<std::string>{"ide:hermes:s1 user: first question",
                                                    "ide:hermes:s1 assistant: first answer",
                                                    "ide:hermes:s2 user: other question"}));
  auto convs = testing::gateway_conversations(f.paths.gateway_db);
  ASSERT_EQ(convs.size(), 2u);
  EXPECT_EQ(convs[0].title, "Hermes · s1");
  EXPECT_EQ(convs[0].source, "capture:ide:hermes");
  EXPECT_EQ(convs[1].title, "");  // an empty title is kept
  EXPECT_EQ(testing::gateway_messages(f.paths.gateway_db)[0].created_at, "2026-07-17 08:05:09");
  // The highest id read, the row whose timestamp is NULL included.
  EXPECT_EQ(f.mark(key), "6");
  EXPECT_EQ(testing::read_file(f.hermes_db()), before);

  auto s2 = f.pass(capture_hermes);
  ASSERT_TRUE(s2);
  EXPECT_EQ(*s2, (CaptureStats{1, 0, 0, 1}));
  EXPECT_EQ(f.contents().size(), 3u);
}

TEST(HermesCapture, TheRunningSessionIsTakenByALaterPassWithoutIt) {
  SessionCapture f;
  f.hermes(
      "INSERT INTO sessions (id, title) VALUES ('live', 'Live'), ('done', 'Done');"
      "INSERT INTO messages (session_id, role, content, timestamp) VALUES"
      " ('live', 'user', 'live question', 1), ('done', 'user', 'done question', 2),"
      " ('live', 'assistant', 'live answer', 3), ('done', 'assistant', 'done answer', 4);");
  f.env.set("HERMES_SESSION_ID", "live");
  auto s1 = f.pass(capture_hermes);
  ASSERT_TRUE(s1) << s1.error().chain();
  EXPECT_EQ(s1->new_turns, 2u);
  EXPECT_EQ(f.contents(), (std::vector<std::string>{"ide:hermes:done user: done question",
                                                    "ide:hermes:done assistant: done answer"}));

  f.env.set("HERMES_SESSION_ID", nullptr);
  auto s2 = f.pass(capture_hermes);
  ASSERT_TRUE(s2) << s2.error().chain();
  EXPECT_EQ(*s2, (CaptureStats{1, 2, 1, 0}));
  EXPECT_EQ(f.contents("ide:hermes:live"),
            (std::vector<std::string>{"ide:hermes:live user: live question",
                                      "ide:hermes:live assistant: live answer"}));
  EXPECT_EQ(f.contents().size(), 4u);
  auto s3 = f.pass(capture_hermes);
  ASSERT_TRUE(s3);
  EXPECT_EQ(*s3, (CaptureStats{1, 0, 0, 1}));
}

TEST(HermesCapture, ReadsAtMostMaxTurnsRowsAndContinuesTheSession) {
  SessionCapture f;
  f.hermes(
      "INSERT INTO sessions (id, title) VALUES ('s', 'T');"
      "INSERT INTO messages (session_id, role, content, timestamp) VALUES"
      " ('s', 'user', 'question one', 1), ('s', 'assistant', 'answer one', 2),"
      " ('s', 'user', 'question two', 3), ('s', 'assistant', 'answer two', 4), ('s', 'user', "
      "'question three', 5);");
  std::vector<std::uint64_t> taken;
  for (int i = 0; i < 3; ++i) {
    auto s = f.pass(capture_hermes, 2);
    ASSERT_TRUE(s) << s.error().chain();
    taken.push_back(s->new_turns);
  }
  EXPECT_EQ(taken, (std::vector<std::uint64_t>{2, 2, 1}));
  EXPECT_EQ(testing::gateway_conversations(f.paths.gateway_db).size(), 1u);
  EXPECT_EQ(f.contents().size(), 5u);
}

TEST(HermesCapture, AReadThatFailedPartWayIsNotWrittenTwice) {
  SessionCapture f;
  f.hermes(
      "INSERT INTO sessions (id, title) VALUES ('a', 'A'), ('b', 'B');"
      "INSERT INTO messages (session_id, role, content, timestamp) VALUES"
      " ('a', 'user', 'question for a', 1), ('b', 'user', 'question for b', 2),"
      " ('a', 'assistant', 'answer for a', 3), ('b', 'assistant', 'answer for b', 4);");
  testing::gateway_exec(
      f.paths.gateway_db,
      "CREATE TRIGGER refuse BEFORE INSERT ON gateway_messages "
      "WHEN NEW.conversation_id = 'ide:hermes:b' BEGIN SELECT RAISE(ABORT, 'busy'); END;");
  auto s1 = f.pass(capture_hermes);
  ASSERT_FALSE(s1);
  EXPECT_EQ(f.contents().size(), 2u);

  testing::gateway_exec(f.paths.gateway_db, "DROP TRIGGER refuse;");
  auto s2 = f.pass(capture_hermes);
  ASSERT_TRUE(s2) << s2.error().chain();
  EXPECT_EQ(*s2, (CaptureStats{1, 2, 1, 0}));
  EXPECT_EQ(f.contents(),
            (std::vector<std::string>{
                "ide:hermes:a user: question for a", "ide:hermes:a assistant: answer for a",
                "ide:hermes:b user: question for b", "ide:hermes:b assistant: answer for b"}));
}

TEST(HermesCapture, MissingStoreOrTablesEndAsTheyShould) {
  SessionCapture f;
  auto none = f.pass(capture_hermes);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, (CaptureStats{}));

  // A database that cannot be opened ends the pass, counted.
  fs::create_directories(f.hermes_db());
  CaptureStats stats;
  CaptureWrites writes(f.paths, stats);
  auto open = capture_hermes(writes, 300, stats);
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().message(), "open hermes state.db read-only at " + f.hermes_db().string());
  EXPECT_EQ(stats.stores_scanned, 1u);

  fs::remove(f.hermes_db());
  sql(f.hermes_db(), "CREATE TABLE unrelated (x);");
  auto s = f.pass(capture_hermes);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().chain().find("no such table: messages"), std::string::npos)
      << s.error().chain();
}

void openclaw_db(const fs::path& file, std::string_view session, std::vector<std::string> events) {
  sql(file, "CREATE TABLE transcript_events (session_id TEXT, event_json TEXT, created_at TEXT);");
  for (const auto& e : events) {
    auto conn = sqlite::Connection::open(file.string(), sqlite::kReadWrite);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(
        conn->execute("INSERT INTO transcript_events (session_id, event_json) VALUES (?1, ?2)",
                      std::string(session), e));
  }
}

TEST(OpenclawCapture, AgentsAreSeparateStoresAndAMismatchIsReportedEveryPass) {
  SessionCapture f;
  openclaw_db(
      f.openclaw_db("alpha"), "s1",
      {R"({"type":"user","message":{"role":"user","content":"alpha question"}})",
       R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"alpha answer"}]}})",
       R"({"type":"tool","message":{"role":"tool","content":"tool output"}})"});
  openclaw_db(f.openclaw_db("beta"), "s1", {R"({"role":"user","content":"beta question"})"});
  sql(f.openclaw_db("gamma"), "CREATE TABLE sessions (id TEXT);");
  fs::create_directories(f.home.path() / ".openclaw" / "agents" / "empty");

  auto s1 = f.pass(capture_openclaw);
  ASSERT_TRUE(s1) << s1.error().chain();
  EXPECT_EQ(*s1, (CaptureStats{3, 3, 2, 0}));
  EXPECT_NE(f.log.find("[capture-ide] openclaw schema mismatch in " +
                       f.openclaw_db("gamma").string() + ": no such table: transcript_events\n"),
            std::string::npos)
      << f.log;
  EXPECT_NE(f.log.find("[capture-ide] openclaw s1: +2 turn(s)\n"), std::string::npos) << f.log;
  auto convs = testing::gateway_conversations(f.paths.gateway_db);
  ASSERT_EQ(convs.size(), 1u);
  EXPECT_EQ(convs[0].id, "ide:openclaw:s1");
  EXPECT_EQ(convs[0].title, "OpenClaw · s1");
  EXPECT_EQ(f.contents().size(), 3u);
  EXPECT_EQ(f.mark("capture_ide:openclaw:" + store_id(f.openclaw_db("alpha")) + ":last_rowid"),
            "3");
  EXPECT_EQ(f.mark("capture_ide:openclaw:" + store_id(f.openclaw_db("beta")) + ":last_rowid"), "1");

  auto s2 = f.pass(capture_openclaw);
  ASSERT_TRUE(s2);
  EXPECT_EQ(*s2, (CaptureStats{3, 0, 0, 2}));
  EXPECT_NE(f.log.find("schema mismatch in " + f.openclaw_db("gamma").string()), std::string::npos);
}

TEST(OpenclawCapture, ADatabaseThatCannotBeOpenedIsReportedAndPassedOver) {
  SessionCapture f;
  fs::create_directories(f.openclaw_db("broken"));
  auto s = f.pass(capture_openclaw);
  ASSERT_TRUE(s) << s.error().chain();
  EXPECT_EQ(*s, (CaptureStats{1, 0, 0, 0}));
  EXPECT_TRUE(f.log.starts_with("[capture-ide] openclaw open " + f.openclaw_db("broken").string() +
                                " failed: "))
      << f.log;
}

}  // namespace
}  // namespace orv::capture_ide
