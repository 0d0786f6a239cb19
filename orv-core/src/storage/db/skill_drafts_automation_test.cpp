// The proposed automation row on a real core file: the fixed column values,
// compact JSON texts, and a second proposal of the same name changing nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "db/skill_learning.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"
#include "util/json_instances.h"

namespace orv::db {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

// Each test proposes an automation through `insert_proposed_automation_row` and then reads the
// `automations` table back with SQL. The `row` helper keeps all fields but name and creation time
// the same, so a second proposal differs only where a test wants it to. Together they cover the
// first insert, a repeated name and a database failure.
class ProposedAutomationRows : public orv::testing::CoreDbTest {
 protected:
  // The JSON is given with extra spaces and unsorted keys. Parsing drops the spaces and orders the
  // keys, so the stored text differs from what is written here.
  static ProposedAutomationRow row(const std::string& name, const std::string& created_at) {
    return ProposedAutomationRow{
        name,
        "Proposed from 3 of your chats: feed digest",
        nlohmann::json::parse(R"({ "integration": "fx", "tool": "feed_updates", "args": {"n": 5} })"),
        nlohmann::json::parse(R"([ {"integration": "fx", "tool": "send_message",
                                     "args": {"to": "bob", "text": "a b"}} ])"),
        nlohmann::json::parse(R"({"last_seen_ids": [], "proposed_from": [4, 7],
                                   "proposed_skill": "auto-feed-1a2b3c"})"),
        created_at};
  }
};

TEST_F(ProposedAutomationRows, StoresADisabledRowWithCompactJson) {
  auto inserted = db_->insert_proposed_automation_row(row("auto-feed-1a2b3c", "2026-03-01 09:30:00"));
  ASSERT_TRUE(inserted) << inserted.error().chain();
  EXPECT_EQ(*inserted, 1);
  // NULL columns are tested with IS NULL, as a bare NULL would blank the whole joined line. In the
  // tail "0|60|1|0", the values are enabled, interval, chat posting and run count; the 5 after the
  // date is the event limit, and the last two 1s say that neither run time is set.
  EXPECT_EQ(
      texts(*db_,
            "SELECT name || '|' || description || '|' || trigger_json || '|' || actions_json || "
            "'|' || (notify_json IS NULL) || '|' || state_json || '|' || enabled || '|' || "
            "interval_minutes || '|' || post_to_chat || '|' || run_count || '|' || created_at || "
            "'|' || max_events_per_run || '|' || (last_run_at IS NULL) || '|' || "
            "(next_run_at IS NULL) FROM automations"),
      std::vector<std::string>{
          "auto-feed-1a2b3c|Proposed from 3 of your chats: feed digest|"
          R"({"args":{"n":5},"integration":"fx","tool":"feed_updates"}|)"
          R"([{"args":{"text":"a b","to":"bob"},"integration":"fx","tool":"send_message"}]|1|)"
          R"({"last_seen_ids":[],"proposed_from":[4,7],"proposed_skill":"auto-feed-1a2b3c"}|)"
          "0|60|1|0|2026-03-01 09:30:00|5|1|1"});
}

TEST_F(ProposedAutomationRows, ASecondProposalOfTheNameLeavesTheRowAsItWas) {
  ASSERT_TRUE(db_->insert_proposed_automation_row(row("auto-feed-1a2b3c", "2026-03-01 09:30:00")));
  // The person switched it on and it ran since.
  exec(*db_, "UPDATE automations SET enabled = 1, state_json = '{\"last_seen_ids\":[\"x\"]}'");
  // The later creation time would show up in the row if the second insert replaced the first.
  auto again = db_->insert_proposed_automation_row(row("auto-feed-1a2b3c", "2026-04-02 10:00:00"));
  ASSERT_TRUE(again) << again.error().chain();
  // An ignored insert is a success with 0 changed rows, not an error.
  EXPECT_EQ(*again, 0);
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM automations"), "1");
  // The enabled flag, the state and the March date must all survive.
  EXPECT_EQ(one(*db_, "SELECT enabled || '|' || state_json || '|' || created_at FROM automations"),
            R"(1|{"last_seen_ids":["x"]}|2026-03-01 09:30:00)");
}

TEST_F(ProposedAutomationRows, ADatabaseErrorIsReturned) {
  exec(*db_, "DROP TABLE automations");
  auto inserted = db_->insert_proposed_automation_row(row("auto-feed-1a2b3c", "2026-03-01 09:30:00"));
  // A missing table must give an error, distinct from the 0 of a name already taken.
  ASSERT_FALSE(inserted);
  EXPECT_NE(inserted.error().chain().find("automations"), std::string::npos)
      << inserted.error().chain();
}

}  // namespace
}  // namespace orv::db
