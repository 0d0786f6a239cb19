/*
 * Exercises nudge_timezone against a real SQLite file in a temporary directory, and tz_source
 * against zones picked by choose_zone. The fixture points ORV_BOARD_DB at that file and fixes TZ,
 * but it creates no board itself, so a test that needs one calls make_board first. Each call then
 * leaves its effect in the file, which the tests read back through open_board. The tests share no
 * rows, since gtest builds a new fixture with its own directory for each one.
 */
#include "commitments/tz_nudge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "db/database.h"
#include "sqlite/sqlite.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "user_time/zone_cache.h"

namespace orv::commitments {
namespace {

using user_time::UserZone;

// The cast is spelled out because the tick of system_clock differs between standard libraries and
// may be coarser than nanoseconds.
user_time::UtcDateTime now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

TEST(TzSource, HostOnlyForTheMachinesOwnZone) {
  using user_time::choose_zone;
  EXPECT_EQ(tz_source(choose_zone("Europe/Berlin", std::nullopt).zone), "user.timezone");
  EXPECT_EQ(tz_source(choose_zone(std::nullopt, "Asia/Tokyo").zone), "user.timezone");
  EXPECT_EQ(tz_source(choose_zone(std::nullopt, std::nullopt).zone), "host");
  // A name that is not a known zone does not count as configured: the choice falls back to the
  // machine's zone, so the source is "host" again.
  EXPECT_EQ(tz_source(choose_zone(std::nullopt, "Mars/Olympus").zone), "host");
}

// board.db at ORV_BOARD_DB, and the machine's zone fixed at +05:30.
class NudgeTimezone : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("ORV_BOARD_DB", board().c_str());
    // Member initialisers run before SetUp, so host_ exists before TZ changes. The UTC+05:30
    // expected in the message therefore relies on the zone working out its offset when it is used.
    env_.set("TZ", "Asia/Kolkata");
    ::tzset();
  }

  std::filesystem::path board() const { return dir_.path() / "board.db"; }
  // An ASSERT here only leaves this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
  // stop the test as well. With false, the file is a valid database that merely lacks the inbox
  // table.
  void make_board(bool with_inbox = true) {
    auto c = sqlite::Connection::open(board().string(), sqlite::kReadWrite | sqlite::kCreate);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch(
        with_inbox ? "CREATE TABLE gateway_in_app_inbox (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                     "principal_id TEXT NOT NULL, kind TEXT NOT NULL, task_id TEXT, payload_json "
                     "TEXT NOT NULL, read_at DATETIME, created_at DATETIME DEFAULT "
                     "CURRENT_TIMESTAMP)"
                   : "CREATE TABLE other (x)"));
  }
  db::DatabasePtr open_board() {
    auto b = db::Database::open_existing(board().string());
    // ASSERT cannot be used in a function that returns a value, so a failed open yields null and
    // the caller asserts on the pointer.
    EXPECT_TRUE(b);
    return b.value_or(nullptr);
  }

  // Destroyed after env_ has put TZ back, so the C library rereads it.
  struct TzReset {
    ~TzReset() { ::tzset(); }
  } tz_reset_;
  // Members are destroyed in reverse order: dir_ before env_, and env_ before tz_reset_. Declared
  // above tz_reset_, env_ would restore TZ only after tzset had run.
  testing::EnvGuard env_;
  testing::TempDir dir_;
  UserZone host_ = UserZone::system_local();
};

TEST_F(NudgeTimezone, OnceADayUnderTheHostZone) {
  ASSERT_NO_FATAL_FAILURE(make_board());
  auto first = nudge_timezone(now(), host_);
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_TRUE(*first);
  auto second = nudge_timezone(now(), host_);
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_FALSE(*second);

  auto b = open_board();
  ASSERT_TRUE(b);
  // Joining NULL with || makes the whole SQLite result NULL, hence the ifnull around the two
  // columns expected to be empty.
  EXPECT_EQ(testing::texts(*b,
                           "SELECT principal_id || '|' || kind || '|' || ifnull(task_id, 'NULL') "
                           "|| '|' || ifnull(read_at, 'NULL') FROM gateway_in_app_inbox"),
            std::vector<std::string>{"owner|commitment_tz|NULL|NULL"});
  // Compact JSON with the one key.
  EXPECT_EQ(testing::one(*b, "SELECT payload_json FROM gateway_in_app_inbox"),
            "{\"message\":\"Set your timezone so reminders land at the right hour. Promises are "
            "being scheduled against this machine's host zone (UTC+05:30); Settings \u2192 "
            "Profile \u2192 Timezone.\"}");
}

TEST_F(NudgeTimezone, TheWindowIsTwentyFourHours) {
  ASSERT_NO_FATAL_FAILURE(make_board());
  auto b = open_board();
  ASSERT_TRUE(b);
  // Neither row may hold the nudge back: the first has the right kind but is 25 hours old, the
  // second is from this moment but of another kind.
  testing::exec(*b,
                "INSERT INTO gateway_in_app_inbox (principal_id, kind, payload_json, created_at) "
                "VALUES ('owner', 'commitment_tz', '{}', datetime('now', '-25 hours')), "
                "('owner', 'commitment', '{}', datetime('now'))");
  // The fallback is the opposite of the expected value, here and in the next check, so an error
  // cannot pass as the right answer.
  EXPECT_EQ(nudge_timezone(now(), host_).value_or(false), true);

  testing::exec(*b,
                "DELETE FROM gateway_in_app_inbox; INSERT INTO gateway_in_app_inbox (principal_id, "
                "kind, payload_json, created_at) VALUES ('owner', 'commitment_tz', '{}', "
                "datetime('now', '-23 hours'))");
  EXPECT_EQ(nudge_timezone(now(), host_).value_or(true), false);
  EXPECT_EQ(testing::one(*b, "SELECT count(*) FROM gateway_in_app_inbox"), "1");
}

TEST_F(NudgeTimezone, AConfiguredZoneOpensNothing) {
  env_.set("ORV_TZ", "Europe/Berlin");
  const auto from_env = user_time::process_zone_sources().orv_tz();
  for (const auto& zone : {user_time::choose_zone(from_env, std::nullopt).zone,
                           user_time::choose_zone(std::nullopt, "Asia/Tokyo").zone}) {
    // No board was made, and a missing one is an error under the host zone. A plain false
    // therefore shows that the zone is checked before the file is opened.
    auto r = nudge_timezone(now(), zone);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_FALSE(*r);
  }
  EXPECT_FALSE(std::filesystem::exists(board()));
}

TEST_F(NudgeTimezone, AMissingBoardIsAnErrorAndStaysMissing) {
  auto r = nudge_timezone(now(), host_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "open board.db for the timezone nudge");
  EXPECT_FALSE(r.error().causes().empty());
  // Opening must not create the file as a side effect, so the directory has to be empty
  // afterwards.
  EXPECT_TRUE(dir_.listing().empty());
}

TEST_F(NudgeTimezone, WithoutTheInboxTableTheInsertFails) {
  ASSERT_NO_FATAL_FAILURE(make_board(false));
  auto r = nudge_timezone(now(), host_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "insert timezone nudge");
  EXPECT_NE(r.error().chain().find("gateway_in_app_inbox"), std::string::npos) << r.error().chain();
}

}  // namespace
}  // namespace orv::commitments
