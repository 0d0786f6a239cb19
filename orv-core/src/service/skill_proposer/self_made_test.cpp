// `skill mine`'s entry for one self-made skill, on a real core file.
#include "skill_proposer/self_made.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skills_registry/registry.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"
#include "util/json_instances.h"

namespace orv::skill_proposer {
namespace {

using orv::testing::exec;
using skills_registry::AutonomousSkill;

class SelfMadeEntry : public orv::testing::CoreDbTest {};

TEST_F(SelfMadeEntry, StateFromTheLifecycleWordExactly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"deprecated", "off"}, {"trusted", "on"},         {"Trusted", "waiting"},
      {"", "waiting"},       {"draft", "waiting"},      {"candidate", "waiting"}};
  // The braces fill AutonomousSkill in the order name, lifecycle state, description. The lifecycle
  // word is streamed so that a failure names the case that broke.
  for (const auto& [lifecycle, state] : cases)
    EXPECT_EQ(self_made_skill_entry(*db_, {"n", lifecycle, ""})["state"], state) << lifecycle;
}

TEST_F(SelfMadeEntry, PrintsItsKeysInOrderWithTheOwnersTriggers) {
  // The first two rows differ in the space after the JSON colon, and both must be found. The third
  // name only begins with the wanted one and has the highest priority, 70, so a prefix match would
  // show up as the first trigger.
  exec(*db_, R"sql(
    INSERT INTO intent_mappings (keyword, server_name, tool_name, tool_parameters, priority) VALUES
      ('check inbox', 'orv', 'qc_load_skill', '{"skill_name":"auto-check-inbox-3fa2c1"}', 40),
      ('my inbox', 'orv', 'qc_load_skill', '{"skill_name": "auto-check-inbox-3fa2c1"}', 60),
      ('near miss', 'orv', 'qc_load_skill', '{"skill_name":"auto-check-inbox-3fa2c1x"}', 70);
  )sql");
  const auto entry =
      self_made_skill_entry(*db_, {"auto-check-inbox-3fa2c1", "trusted", "Checks the inbox."});
  // Comparing the dumped text checks the key order too. Priority 60 comes before 40 although it
  // was inserted later, and the label has lost the "auto-" start and the "-3fa2c1" end of the
  // name.
  EXPECT_EQ(entry.dump(),
            R"({"description":"Checks the inbox.","label":"check inbox","name":"auto-check-inbox-3fa2c1",)"
            R"("state":"on","triggers":["my inbox","check inbox"]})");
}

TEST_F(SelfMadeEntry, TriggersBelongToTheNameByteForByte) {
  // "_" and "%" in a name, a name differing in case, and a quote in a name.
  exec(*db_, R"sql(
    INSERT INTO intent_mappings (keyword, server_name, tool_name, tool_parameters, priority) VALUES
      ('owned', 'orv', 'qc_load_skill', '{"skill_name":"a_b%"}', 40),
      ('lookalike', 'orv', 'qc_load_skill', '{"skill_name":"axbzz"}', 40),
      ('cased', 'orv', 'qc_load_skill', '{"skill_name":"A_B%"}', 40),
      ('quoted', 'orv', 'qc_load_skill', '{"skill_name":"say \"hi\""}', 40);
  )sql");
  // As a LIKE pattern "a_b%" would also accept "axbzz", since "_" stands for one character and "%"
  // for any run, and SQLite's LIKE ignores ASCII case by default, which would let "A_B%" in.
  EXPECT_EQ(self_made_skill_entry(*db_, {"a_b%", "", ""})["triggers"], nlohmann::json::array({"owned"}));
  // The stored JSON holds the quotes escaped with backslashes, while the row's name has them bare;
  // the two must still meet.
  EXPECT_EQ(self_made_skill_entry(*db_, {"say \"hi\"", "", ""})["triggers"], nlohmann::json::array({"quoted"}));
  EXPECT_EQ(self_made_skill_entry(*db_, {"nobody", "", ""})["triggers"], nlohmann::json::array());
}

TEST_F(SelfMadeEntry, AFailedLookupGivesNoTriggers) {
  // Without the table the keyword query fails, yet the label and state must still come out,
  // because they are worked out from the row alone.
  exec(*db_, "DROP TABLE intent_mappings;");
  const auto entry = self_made_skill_entry(*db_, {"my-skill", "deprecated", "d"});
  EXPECT_EQ(entry["triggers"], nlohmann::json::array());
  EXPECT_EQ(entry["label"], "my");
  EXPECT_EQ(entry["state"], "off");
}

}  // namespace
}  // namespace orv::skill_proposer
