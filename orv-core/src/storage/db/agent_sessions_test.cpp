// The agent-session upsert on a real core file.
#include "db/agent_sessions.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::db {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::TempDir;

// A JSON array of the paths p<from> .. p<to - 1>.
std::string paths(int from, int to) {
  nlohmann::json out = nlohmann::json::array();
  for (int i = from; i < to; ++i) out.push_back("p" + std::to_string(i));
  return out.dump();
}

class AgentSessions : public ::testing::Test {
 protected:
  // new_ gives a file that already has the agent_sessions table, since the tests use it without
  // creating it.
  void SetUp() override {
    auto db = Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(db) << db.error().message();
    db_ = *db;
  }
  void upsert(std::string_view touched, std::string_view host = "claude",
              std::string_view cwd = "/w") {
    auto st = db_->upsert_agent_session("/t/s.jsonl", host, cwd, touched);
    ASSERT_TRUE(st) << st.error().message();
  }
  // The row is joined into one text so that a single comparison covers it. quote() tells an empty
  // cwd from a NULL one, and ifnull is needed because a NULL branch would turn the whole text into
  // NULL.
  std::string row() {
    return one(*db_,
               "SELECT host || '|' || quote(cwd) || '|' || ifnull(branch, 'NULL') || '|' || "
               "touched || '|' || turns "
               "FROM agent_sessions WHERE session_key = '/t/s.jsonl'");
  }

  // Declared before `db_`, so the database is released before the folder.
  TempDir dir_;
  DatabasePtr db_;
};

TEST_F(AgentSessions, CountsTurnsAndKeepsFirstSeen) {
  upsert(R"(["a"])", "claude", "");
  EXPECT_EQ(row(), R"(claude|''|NULL|["a"]|1)");
  EXPECT_EQ(
      one(*db_,
          "SELECT first_seen = last_seen AND last_seen = datetime('now') FROM agent_sessions"),
      "1");
  // Both times are moved far back, because datetime('now') counts whole seconds and a change
  // within the same second would not show.
  exec(*db_,
       "UPDATE agent_sessions SET first_seen = '2020-01-01 00:00:00', last_seen = '2020-01-01 "
       "00:00:00'");
  // An empty report must not erase the stored path; it still counts as a turn and replaces host
  // and cwd.
  upsert("[]", "codex", "/w2");
  upsert("[]", "codex", "/w3");
  EXPECT_EQ(row(), R"(codex|'/w3'|NULL|["a"]|3)");
  EXPECT_EQ(one(*db_, "SELECT first_seen || '|' || (last_seen > first_seen) FROM agent_sessions"),
            "2020-01-01 00:00:00|1");
}

TEST_F(AgentSessions, NewPathsComeFirstThenStoredOnesUpToSixty) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // nothing: NULL
    std::string touched;
    std::string expected;
  };
  const Case cases[] = {
      {"merge", R"(["a","b"])", R"(["b","c"])", R"(["b","c","a"])"},
      {"repeats in the new list stay", R"(["a"])", R"(["b","b"])", R"(["b","b","a"])"},
      {"70 new paths keep the first 60", R"(["a"])", paths(0, 70), paths(0, 60)},
      {"exactly 60 drop every stored path", R"(["a"])", paths(0, 60), paths(0, 60)},
      {"59 new keep one stored", R"(["a","b"])", paths(0, 59),
       paths(0, 59).substr(0, paths(0, 59).size() - 1) + R"(,"a"])"},
      {"new text not JSON keeps the stored", R"(["a"])", "[\"b\"", R"(["a"])"},
      {"trailing text is not JSON", R"(["a"])", R"(["b"] x)", R"(["a"])"},
      {"a non-string element", R"(["a"])", R"(["b",1])", R"(["a"])"},
      {"stored NULL", std::nullopt, R"(["b"])", R"(["b"])"},
      {"stored not JSON", "oops", R"(["b"])", R"(["b"])"},
  };
  // In the case with 59 new paths there is room for exactly one stored path, so "a" is kept as the
  // sixtieth and "b" is cut off.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one session key, so each starts by removing the row of the case before.
    exec(*db_, "DELETE FROM agent_sessions");
    // The row starts at 4 turns, so the 5 expected below shows that it was updated and not
    // inserted anew. The stored text is pasted between single quotes, so a new case must not
    // contain one.
    exec(*db_, "INSERT INTO agent_sessions (session_key, touched, turns) VALUES ('/t/s.jsonl', " +
                   (c.stored ? "'" + *c.stored + "'" : std::string("NULL")) + ", 4)");
    upsert(c.touched);
    EXPECT_EQ(row(), "claude|'/w'|NULL|" + c.expected + "|5");
  }
}

}  // namespace
}  // namespace orv::db
