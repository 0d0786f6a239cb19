// The run-log and breaker-state statements on a real orv-core.db.
#include "automations/run_records.h"

#include <gtest/gtest.h>

#include "automations/breaker.h"
#include "automations/run_automation.h"
#include "support/core_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "util/json_instances.h"

namespace orv::automations {
namespace {

// Runs the run-record statements against a database that holds one automation, id 1, and reads the
// stored columns back with plain SQL through one(). These tests follow a run of failures, a
// success, the run log and the claim for a run by hand. The remaining tests need no database: they
// check the instant format, the breaker limit taken from the environment and the breaker's
// message.
class RunRecords : public testing::CoreDbTest {
 protected:
  void SetUp() override {
    // A fatal failure in a called function ends only that function, so the macro is needed to stop
    // here before the insert uses db_.
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    sql("INSERT INTO automations (id, name, trigger_json) VALUES (1, 'a', '{}')");
  }
  void sql(const std::string& s) {
    auto done = db_->with([&](db::Connection& c) { return c.execute(s); });
    ASSERT_TRUE(done) << done.error().chain();
  }
  std::string one(const std::string& q) { return testing::one(*db_, q); }
};

TEST_F(RunRecords, FailuresCountAndTheStampKeepsTheFirstTrip) {
  for (int i = 1; i <= 3; ++i) {
    auto n = record_automation_failure(*db_, 1, "boom", 30);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, i);
  }
  EXPECT_EQ(one("SELECT last_error FROM automations"), "boom");
  // Julian days differ in days, and times 1440 gives minutes. Rounding comes before the cast
  // because the cast cuts: 29.9999 would become 29. Both instants come from one UPDATE, in which
  // 'now' stays the same.
  EXPECT_EQ(one("SELECT CAST(round((julianday(next_run_at) - julianday(last_run_at)) * 1440) AS INT) FROM automations"),
            "30");
  EXPECT_EQ(*auto_disable_automation(*db_, 1), 1);
  // An old stamp is planted so that a second trip overwriting it would show.
  sql("UPDATE automations SET auto_disabled_at = '2020-01-01 00:00:00'");
  EXPECT_EQ(*auto_disable_automation(*db_, 1), 0);
  EXPECT_EQ(one("SELECT auto_disabled_at || ' ' || enabled FROM automations"), "2020-01-01 00:00:00 0");
  EXPECT_FALSE(record_automation_failure(*db_, 99, "x", 15));  // no such row
}

TEST_F(RunRecords, SuccessResetsTheCountAndCountsTheRun) {
  // One failure comes first, so that the zero count and the NULL error prove a reset and not just
  // the column defaults.
  ASSERT_TRUE(record_automation_failure(*db_, 1, "boom", 15));
  ASSERT_TRUE(store_success(*db_, 1, R"({"last_seen_ids":[]})", 15, std::nullopt));
  EXPECT_EQ(one("SELECT consecutive_failures || '|' || COALESCE(last_error, 'NULL') || '|' || run_count "
                "FROM automations"),
            "0|NULL|1");
}

TEST_F(RunRecords, TriggerResultIsCutAtCharactersAndLastRunReadsBack) {
  std::string text;
  // Each "é" takes two bytes in UTF-8. Of the 5000 characters 4000 are kept, in 8000 bytes, which
  // shows that the limit counts characters and splits none.
  for (int i = 0; i < 5000; ++i) text += "é";
  record_run(*db_, 1, "2025-03-01T07:05:09.042Z", text, std::nullopt, 0, true, std::nullopt);
  EXPECT_EQ(one("SELECT length(trigger_result) || ' ' || length(CAST(trigger_result AS BLOB)) FROM automation_runs"),
            "4000 8000");
  auto last = last_automation_run(*db_, 1);
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["started_at"], "2025-03-01T07:05:09.042Z");
  EXPECT_EQ((*last)["success"], true);
  EXPECT_EQ((*last)["error"], nullptr);
  EXPECT_EQ((*last).size(), 6u);
  EXPECT_FALSE(last_automation_run(*db_, 2));
}

TEST_F(RunRecords, ClaimMovesTheNextRunADayAhead) {
  EXPECT_EQ(*claim_automation_for_run(*db_, 1), 1);
  EXPECT_EQ(*claim_automation_for_run(*db_, 7), 0);
  // Asking for 23 hours instead of 24 leaves room for the time that passes between the claim and
  // this check.
  EXPECT_EQ(one("SELECT next_run_at > datetime('now', '+23 hours') FROM automations"), "1");
  EXPECT_FALSE(*automation_still_due(*db_, 1, std::chrono::system_clock::now()));
}

TEST(RunInstant, MillisecondsAndZ) {
  using namespace std::chrono;
  // The small parts (7, 5, 9 and 42) show that each field is padded with zeros.
  const auto at = sys_days(year{2025} / 3 / 1) + hours(7) + minutes(5) + seconds(9) + milliseconds(42);
  EXPECT_EQ(run_instant(at), "2025-03-01T07:05:09.042Z");
}

TEST(BreakerLimit, Table) {
  // Zero, a negative number, letters, a leading blank and the empty text all fall back to 10,
  // while a leading "+" is accepted.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"0", 10}, {"-3", 10}, {"abc", 10}, {" 5", 10}, {"", 10}, {"+5", 5}, {"1", 1}, {"12", 12}};
  testing::EnvGuard env;
  for (const auto& [value, limit] : cases) {
    env.set("ORV_AUTOMATION_BREAKER_LIMIT", value);
    EXPECT_EQ(breaker_limit(), limit) << '"' << value << '"';
  }
  env.set("ORV_AUTOMATION_BREAKER_LIMIT", nullptr);
  EXPECT_EQ(breaker_limit(), 10);
}

TEST(BreakerMessage, HintNamesTheIntegration) {
  EXPECT_EQ(breaker_message("Inbox", 10, "trigger tracker.list failed: exit 1", "tracker"),
            "\u23f8 Paused \"Inbox\" after 10 failed runs. Last error: trigger tracker.list failed: exit 1. "
            "Re-authorize **tracker** under Apps, then Resume it under Activity \u203a Automations.");
  // An empty integration name leaves nothing to re-authorize, so the hint points to the trigger.
  EXPECT_EQ(breaker_message("X", 3, "bad", ""),
            "\u23f8 Paused \"X\" after 3 failed runs. Last error: bad. Fix the trigger, then Resume it under "
            "Activity \u203a Automations.");
}

}  // namespace
}  // namespace orv::automations
