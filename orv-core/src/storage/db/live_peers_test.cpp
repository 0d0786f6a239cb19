// Reading the other live sessions back from a real core file.
#include "db/live_peers.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::db {
namespace {

using orv::testing::exec;

TEST(ListLivePeerSessions, NewestFirstAtMost25WithoutTheOwnRow) {
  orv::testing::TempDir dir;
  auto db = Database::new_((dir.path() / "orv-core.db").string());
  ASSERT_TRUE(db) << db.error().message();
  // s00 is the newest; s29 saw its last prompt 29 seconds before it.
  const std::string now = orv::testing::one(**db, "SELECT datetime('now')");
  for (int i = 0; i < 30; ++i) {
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    exec(**db,
         "INSERT INTO agent_sessions (session_key, host, cwd, touched, last_seen) VALUES ('s" + n +
             "', 'h', " + (i == 1 ? "NULL" : "'/w'") + ", " + (i == 1 ? "NULL" : "'[\"a\"]'") +
             ", datetime('" + now + "', '-" + std::to_string(i) + " seconds'))");
  }
  exec(**db, "UPDATE agent_sessions SET host = CAST(x'ff' AS BLOB) WHERE session_key = 's03'");
  auto peers = (*db)->list_live_peer_sessions("s00", 900);
  ASSERT_TRUE(peers) << peers.error().message();
  // 25 rows read: s01..s25; the unreadable s03 is dropped.
  ASSERT_EQ(peers->size(), 24u);
  EXPECT_EQ(peers->front().session_key, "s01");
  EXPECT_EQ(peers->front().cwd, "");
  EXPECT_EQ(peers->front().touched, "[]");
  EXPECT_EQ((*peers)[1].session_key, "s02");
  EXPECT_EQ((*peers)[2].session_key, "s04");
  EXPECT_EQ(peers->back().session_key, "s25");
  EXPECT_EQ(peers->back().touched, "[\"a\"]");

  auto recent = (*db)->list_live_peer_sessions("s00", 10);
  ASSERT_TRUE(recent);
  // s10 sits on the window's edge and may cross it while the test runs.
  ASSERT_GE(recent->size(), 8u);
  EXPECT_EQ((*recent)[7].session_key, "s09");
  EXPECT_LE(recent->size(), 9u);
}

}  // namespace
}  // namespace orv::db
