// Turning self-made skills off and logging offers, on a real core file:
// what is written, what is removed (routes at every priority), and what is
// left alone.
#include "skill_review/lifecycle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/core_db.h"
#include "support/sql_fixture.h"

namespace orv::skill_proposer {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;
using Lines = std::vector<std::string>;

// Plants three self-made skills for each case: one to turn off, one active skill whose name is a
// prefix of the first, and one already deprecated. The cases call the commands on them and then
// read the tables directly, so they check what was stored as well as what was reported.
class Lifecycle : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    // The two routes of auto-inbox-1a differ in priority and also in the space after the JSON
    // colon, so removal has to find both spellings.
    exec(*db_,
         "DELETE FROM intent_mappings;"
         "INSERT INTO skills_registry (name, file_path, lifecycle_state, origin, is_active) VALUES "
         "('auto-inbox-1a', 'skills/autonomous/auto-inbox-1a/SKILL.md', 'trusted', 'autonomous', 1), "
         "('auto-inbox', 'skills/autonomous/auto-inbox/SKILL.md', 'trusted', 'autonomous', 1), "
         "('auto-old-2b', 'skills/autonomous/auto-old-2b/SKILL.md', 'deprecated', 'autonomous', 0);"
         // Routes of the skill at an automatic and a person's priority, one of
         // a skill whose name is a prefix of it, and a tool's.
         "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority, tool_parameters) VALUES "
         "('check inbox', 'orv', 'qc_load_skill', 40, '{\"skill_name\":\"auto-inbox-1a\"}'), "
         "('my inbox', 'orv', 'qc_load_skill', 80, '{\"skill_name\": \"auto-inbox-1a\"}'), "
         "('inbox', 'orv', 'qc_load_skill', 40, '{\"skill_name\":\"auto-inbox\"}'), "
         "('list mail', 'mail', 'list', 40, NULL);"
         "INSERT INTO skill_embeddings (skill_name, source_type, source_text, embedding) VALUES "
         "('auto-inbox-1a', 'description', 'd', x'0000803f'), ('auto-inbox', 'description', 'd', x'0000803f');");
  }
  // Declared before sink_, because members are initialised in this order and the sink is built on
  // this string. It is not cleared between calls, so text from several calls in one case would add
  // up.
  std::string out_;
  skills_registry::TextSink sink_ = skills_registry::buffer_sink(out_);
};

TEST_F(Lifecycle, TurnOffRetiresTheSkillAndOnlyItsRoutes) {
  ASSERT_TRUE(turn_off(*db_, "auto-inbox-1a", "user:text", "too noisy", sink_));
  EXPECT_EQ(out_, "✅ Turned off 'auto-inbox-1a'.\n");
  EXPECT_EQ(one(*db_, "SELECT lifecycle_state || '/' || is_active FROM skills_registry WHERE name = 'auto-inbox-1a'"),
            "deprecated/0");
  // The route "inbox" belongs to auto-inbox and survives, so removal matches the full name and not
  // a prefix. "list mail" has NULL parameters and must survive as well.
  EXPECT_EQ(texts(*db_, "SELECT keyword FROM intent_mappings ORDER BY keyword"), (Lines{"inbox", "list mail"}));
  // The same prefix check for embeddings: only those of the skill turned off are gone.
  EXPECT_EQ(texts(*db_, "SELECT skill_name FROM skill_embeddings"), (Lines{"auto-inbox"}));
  // from_state is "trusted" although the row was already deprecated when this was written. The
  // caller's reason stands last, as the detail.
  EXPECT_EQ(texts(*db_, "SELECT skill_name || '|' || from_state || '|' || to_state || '|' || actor || '|' || "
                        "reason || '|' || detail FROM skill_audit_log"),
            (Lines{"auto-inbox-1a|trusted|deprecated|user:text|turned off|too noisy"}));
}

TEST_F(Lifecycle, TurnOffOfAnOffSkillWritesNothing) {
  // A route planted for a skill that is already off. retire_skill would delete it, so finding it
  // afterwards proves that turn_off returned before reaching that step.
  exec(*db_, "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority, tool_parameters) VALUES "
             "('old one', 'orv', 'qc_load_skill', 40, '{\"skill_name\":\"auto-old-2b\"}')");
  ASSERT_TRUE(turn_off(*db_, "auto-old-2b", "user:cli", "", sink_));
  EXPECT_EQ(out_, "'auto-old-2b' is already off.\n");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM skill_audit_log"), "0");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM intent_mappings WHERE keyword = 'old one'"), "1");

  // An unknown name must fail, not be reported as already off.
  auto missing = turn_off(*db_, "auto-nothing", "user:cli", "", sink_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "no skill named 'auto-nothing'");
}

TEST_F(Lifecycle, OfferEventsWriteTheirReasonsAndLeaveTheState) {
  // Pairs each event with the audit reason expected for it; only "offered" is stored under its own
  // name.
  const std::vector<std::pair<std::string, std::string>> events = {
      {"offered", "offered"},
      {"accepted", "accepted offer"},
      {"declined", "declined offer"},
      {"ignored", "offer ignored"},
  };
  // The skill used here is deprecated, which shows that an offer can be logged whatever the state.
  // Each round reads the newest row by id, and the detail carries the event name, so a row left
  // from the round before would not match.
  for (const auto& [event, reason] : events) {
    ASSERT_TRUE(log_offer(*db_, "auto-old-2b", event, "turn " + event)) << event;
    EXPECT_EQ(one(*db_, "SELECT from_state || '|' || to_state || '|' || actor || '|' || reason || '|' || detail "
                        "FROM skill_audit_log ORDER BY id DESC LIMIT 1"),
              "deprecated|deprecated|user:text|" + reason + "|turn " + event);
  }
  EXPECT_EQ(one(*db_, "SELECT lifecycle_state FROM skills_registry WHERE name = 'auto-old-2b'"), "deprecated");

  // An unknown event is refused before the skill is looked up; a known one
  // needs the skill.
  for (const char* event : {"Declined", "offer", ""}) {
    // The skill is unknown as well, so getting the event message proves which check comes first.
    // The three values cover a wrong capital, a shortened word and empty text.
    auto refused = log_offer(*db_, "auto-nothing", event, "");
    ASSERT_FALSE(refused) << event;
    EXPECT_EQ(refused.error().chain(),
              "unknown offer event '" + std::string(event) + "' (offered|declined|accepted|ignored)");
  }
  auto missing = log_offer(*db_, "auto-nothing", "offered", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "no skill named 'auto-nothing'");
  // One row for each of the four accepted events; the three refused events and the missing skill
  // added none.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM skill_audit_log"), "4");
}

}  // namespace
}  // namespace orv::skill_proposer
