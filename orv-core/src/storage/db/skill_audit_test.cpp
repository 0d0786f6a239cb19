// The skill audit log, verify status, trigger keyword and offer evidence
// statements on a real core file.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/skill_learning.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::db {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

// These tests write rows through the `Database` methods or raw SQL, then compare what the methods
// return or what the tables hold. A fresh temporary directory and database file for each test keep
// rows from leaking between them. Tests about time windows insert `at` by hand, because the audit
// writer takes no time. The last test drops the audit table to show which methods report an error
// and which one hides it.
class SkillAudit : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
  }

  // Declared before `db_` on purpose: members are destroyed in reverse order, so the fixture lets
  // go of the database before the directory object goes away.
  orv::testing::TempDir dir_;
  DatabasePtr db_;
};

TEST_F(SkillAudit, AppendStoresAbsentStatesAsNullAndEmptyDetailAsEmpty) {
  ASSERT_TRUE(db_->append_skill_audit("s", std::nullopt, std::nullopt, "optimizer", "reweight", ""));
  ASSERT_TRUE(db_->append_skill_audit("s", "draft", "trusted", "user:cli", "promote", "verify=pass"));
  // Empty states must come back as empty and not as the NULL of the first row.
  ASSERT_TRUE(db_->append_skill_audit("s", "", "", "", "", ""));
  // Each nullable column is wrapped in `ifnull`, because joining NULL with || would make the whole
  // line NULL and hide the other columns.
  EXPECT_EQ(texts(*db_,
                  "SELECT skill_name || '|' || ifnull(from_state,'<null>') || '|' || "
                  "ifnull(to_state,'<null>') || '|' || actor || '|' || reason || '|' || "
                  "ifnull(detail,'<null>') FROM skill_audit_log ORDER BY id"),
            (std::vector<std::string>{"s|<null>|<null>|optimizer|reweight|",
                                      "s|draft|trusted|user:cli|promote|verify=pass", "s|||||"}));
  // The writer never binds `at`: the default is the UTC second of the insert.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM skill_audit_log WHERE at GLOB "
                      "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'"),
            "3");
}

TEST_F(SkillAudit, VerifyStatusUpdatesTheNamedRowOnly) {
  // The old `updated_at` makes the touch visible: the later comparison gives 1 for the updated row
  // "a" and 0 for "b", whatever the clock says.
  exec(*db_, R"sql(
    INSERT INTO skills_registry (name, file_path, updated_at) VALUES
      ('a', 'a/SKILL.md', '2000-01-01 00:00:00'), ('b', 'b/SKILL.md', '2000-01-01 00:00:00');
  )sql");
  ASSERT_TRUE(db_->set_verify_status("a", "fail", R"({"problems":["x"]})"));
  EXPECT_EQ(texts(*db_,
                  "SELECT name || '|' || ifnull(verify_status,'-') || '|' || "
                  "ifnull(verify_report,'-') || '|' || (updated_at > '2000-01-01 00:00:00') "
                  "FROM skills_registry ORDER BY name"),
            (std::vector<std::string>{R"(a|fail|{"problems":["x"]}|1)", "b|-|-|0"}));
  // An unknown name is no error, so the count that follows is what proves no row was written.
  EXPECT_TRUE(db_->set_verify_status("nobody", "pass", "{}"));
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM skills_registry WHERE verify_status = 'pass'"), "0");
}

// Routes of "a_b", of "axb" (which the LIKE "_" also matches), of another
// name holding "a_b", and a route with no keyword.
constexpr std::string_view kRoutes = R"sql(
  INSERT INTO intent_mappings (keyword, server_name, tool_name, tool_parameters, priority) VALUES
    ('b low', 'orv', 'qc_load_skill', '{"skill_name": "a_b"}', 40),
    ('a high', 'orv', 'qc_load_skill', '{"skill_name":"a_b"}', 60),
    ('c high', 'orv', 'qc_load_skill', '{"skill_name":"a_b"}', 60),
    ('lookalike', 'orv', 'qc_load_skill', '{"skill_name":"axb"}', 90),
    ('nested', 'orv', 'qc_load_skill', '{"skill_name":"z","note":"a_b"}', 50),
    ('cased', 'orv', 'qc_load_skill', '{"skill_name":"A_B"}', 50);
  INSERT INTO intent_mappings (keyword, server_name, tool_name, tool_parameters, priority) VALUES
    (NULL, 'orv', 'qc_load_skill', '{"skill_name":"a_b"}', 99);
)sql";
// The % after the colon allows for a space before the value, as in the 'b low' route. It also lets
// "a_b" stand in a later field, which is how 'nested' gets matched.
constexpr std::string_view kPattern = R"(%"skill_name":%"a_b"%)";

TEST_F(SkillAudit, TriggerKeywordsFollowLikeAndTheExactFormKeepsOnlyTheOwner) {
  // Expected order is by priority 90, 60, 60, 50, 50, 40, with ties by keyword, so "a high"
  // precedes "c high" and "cased" precedes "nested". The NULL keyword has the highest priority,
  // 99, and still must not appear.
  exec(*db_, kRoutes);
  // LIKE: "_" matches any character and ASCII case is ignored.
  EXPECT_EQ(db_->skill_trigger_keywords(kPattern).value(),
            (std::vector<std::string>{"lookalike", "a high", "c high", "cased", "nested", "b low"}));
  // The same pattern, but now "axb", "A_B" and "z" fail the exact, case-sensitive name check,
  // leaving three of the six.
  EXPECT_EQ(db_->skill_trigger_keywords_exact(kPattern, "a_b").value(),
            (std::vector<std::string>{"a high", "c high", "b low"}));
  // The pattern was written for "a_b" yet finds the "axb" route, showing that the second argument,
  // not the pattern, decides the owner.
  EXPECT_EQ(db_->skill_trigger_keywords_exact(kPattern, "axb").value(),
            (std::vector<std::string>{"lookalike"}));
  // No match is a success with an empty list, so `value()` is usable here.
  EXPECT_TRUE(db_->skill_trigger_keywords_exact(R"(%"skill_name":%"none"%)", "none").value().empty());
}

TEST_F(SkillAudit, ProvenancesOfSelfMadeSkillsOnly) {
  exec(*db_, R"sql(
    INSERT INTO skills_registry (name, file_path, origin, lifecycle_state, provenance) VALUES
      ('mine', 'm/SKILL.md', 'autonomous', 'draft', '{"intent":"check my inbox"}'),
      ('bare', 'b/SKILL.md', 'autonomous', 'candidate', NULL),
      ('theirs', 't/SKILL.md', 'human', 'trusted', '{"intent":"x"}');
  )sql");
  auto rows = db_->autonomous_skill_provenances();
  ASSERT_TRUE(rows) << rows.error().chain();
  // The query promises no order, so the rows are sorted by name before comparing.
  std::sort(rows->begin(), rows->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  EXPECT_EQ(*rows, (std::vector<SelfMadeProvenance>{{"bare", "candidate", std::nullopt},
                                                    {"mine", "draft", R"({"intent":"check my inbox"})"}}));
}

TEST_F(SkillAudit, OfferHistoryCountsOffersAndFindsTheLastDecline) {
  // With no audit rows at all, the count is 0 and MAX gives NULL, which reads as no decline.
  EXPECT_EQ(db_->offer_history("s"), (OfferHistory{0, std::nullopt}));
  exec(*db_, R"sql(
    INSERT INTO skill_audit_log (at, skill_name, actor, reason, detail) VALUES
      ('2025-01-01 10:00:00', 's', 'user:text', 'offered', ''),
      ('2025-01-02 10:00:00', 's', 'user:text', 'offered', ''),
      ('2025-01-03 10:00:00', 's', 'user:text', 'declined offer', ''),
      ('2025-01-04 10:00:00', 's', 'user:text', 'declined offer', ''),
      ('2025-01-05 10:00:00', 's', 'user:text', 'offer ignored', ''),
      ('2025-01-06 10:00:00', 'other', 'user:text', 'offered', '');
  )sql");
  // Two offers count. Of the declines on the 3rd and 4th the later wins, and neither 'offer
  // ignored' on the 5th nor the offer of "other" has any effect.
  EXPECT_EQ(db_->offer_history("s"), (OfferHistory{2, "2025-01-04 10:00:00"}));
}

// If now is 12:00:00, the offers lie at 06:00:00, 05:59:59 and 06:01:00, and only the last is
// inside. Should the clock tick before the count runs, the limit moves forward, so the boundary
// row stays out and the third has a minute to spare.
TEST_F(SkillAudit, OffersOfTheLastSixHoursExcludeTheBoundary) {
  exec(*db_, R"sql(
    INSERT INTO skill_audit_log (at, skill_name, actor, reason, detail) VALUES
      (datetime('now','-6 hours'), 's', 'user:text', 'offered', ''),
      (datetime('now','-6 hours','-1 second'), 's', 'user:text', 'offered', ''),
      (datetime('now','-5 hours','-59 minutes'), 's', 'user:text', 'offered', ''),
      (datetime('now','-1 minute'), 's', 'user:text', 'declined offer', ''),
      (datetime('now','-1 minute'), 'other', 'user:text', 'offered', '');
  )sql");
  EXPECT_EQ(db_->count_offers_last_6h("s").value(), 1);
  EXPECT_EQ(db_->count_offers_last_6h("none").value(), 0);
}

TEST_F(SkillAudit, AskedAgainCountsOnlyRowsStrictlyAfterTheDecline) {
  exec(*db_, R"sql(
    INSERT INTO skill_audit_log (at, skill_name, actor, reason, detail) VALUES
      ('2025-01-01 10:00:00', 's', 'system:per-turn', 'asked again', 'trajectory 1'),
      ('2025-01-01 10:00:01', 's', 'system:per-turn', 'asked again', 'trajectory 2'),
      ('2025-01-02 09:00:00', 's', 'system:per-turn', 'asked again', 'trajectory 3'),
      ('2025-01-02 09:00:00', 's', 'user:text', 'offered', ''),
      ('2025-01-02 09:00:00', 'other', 'system:per-turn', 'asked again', '');
  )sql");
  // Trajectories 2 and 3 count, one of them just a second later. Trajectory 1 has exactly the
  // given time and is left out.
  EXPECT_EQ(db_->count_asked_again_since("s", "2025-01-01 10:00:00").value(), 2);
  EXPECT_EQ(db_->count_asked_again_since("s", "2025-01-02 09:00:00").value(), 0);
}

TEST_F(SkillAudit, WithoutTheAuditTableHistoryFallsOpenAndCountsFail) {
  exec(*db_, "DROP TABLE skill_audit_log;");
  EXPECT_EQ(db_->offer_history("s"), (OfferHistory{0, std::nullopt}));
  // This checks for an error, not for a count of zero: a `Result` holding 0 would still be true.
  EXPECT_FALSE(db_->count_offers_last_6h("s"));
  EXPECT_FALSE(db_->count_asked_again_since("s", "2025-01-01 00:00:00"));
  EXPECT_FALSE(db_->append_skill_audit("s", std::nullopt, std::nullopt, "a", "b", ""));
}

}  // namespace
}  // namespace orv::db
