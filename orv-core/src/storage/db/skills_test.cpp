// Skill registry records on a real core file: what each read returns for
// active, switched-off and NULL-flagged skills, the NULL defaults, the
// required-tools list, the search's LIKE rules and the switch-off write.
#include "db/skills.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::db {
namespace {

using orv::testing::exec;
using orv::testing::one;

// Fills a new database with five skills before each test and checks the registry's reads and its
// switch-off against them. The rows differ in flag, NULL columns and lifecycle state, so one set
// serves the lookups, the listings and the search. Tests that need another state update a row by
// SQL first; each test has its own database, so such edits don't carry over.
class SkillRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
    // 'retired' is switched off and 'limbo' has a NULL flag, the two cases on which the reads
    // differ. The updated_at stamps are old and equal, so a row that was written later stands out.
    exec(*db_, R"sql(
      INSERT INTO skills_registry (id, name, description, version, file_path, directory_path, required_tools,
                                   metadata, content_hash, is_active, lifecycle_state, verify_status, provenance,
                                   updated_at)
      VALUES (1, 'deploy', 'Ship the build', NULL, '/s/deploy/SKILL.md', '/s/deploy', '["x","y"]',
              '{"version":"2.0"}', 'h1', 1, 'draft', 'pass', '{"curriculum": true}', '2000-01-01 00:00:00'),
             (2, 'alpha', NULL, '0.3', 'rel/alpha.md', NULL, NULL, NULL, NULL, 1, 'candidate', NULL, NULL,
              '2000-01-01 00:00:00'),
             (3, 'retired', 'Old one', '1.1', '/s/retired.md', NULL, '[]', NULL, 'h3', 0, 'deprecated', 'fail',
              NULL, '2000-01-01 00:00:00'),
             (4, 'limbo', 'flag unset', '1.0', '/s/limbo.md', NULL, '[]', NULL, NULL, NULL, 'trusted', NULL,
              NULL, '2000-01-01 00:00:00'),
             (5, 'b_x', 'underscored', '1.0', '/s/b_x.md', NULL, '[]', NULL, NULL, 1, 'trusted', NULL, NULL,
              '2000-01-01 00:00:00');
    )sql");
  }

  // Uses EXPECT because gtest's ASSERT macros need a function that returns void. After a failed
  // read the test goes on with an empty list, which is why records is tested again before use.
  std::vector<std::string> names(const Result<std::vector<SkillRecord>>& records) {
    EXPECT_TRUE(records) << records.error().chain();
    std::vector<std::string> out;
    if (records)
      for (const auto& r : *records) out.push_back(r.name);
    return out;
  }

  // Members are destroyed in reverse order, so db_ is released before dir_.
  orv::testing::TempDir dir_;
  DatabasePtr db_;
};

TEST_F(SkillRegistry, RecordsCarryTheirColumnsWithNullDefaults) {
  // The version column of 'deploy' is NULL and reads as 1.0.0; the "2.0" inside its metadata is
  // not consulted, since metadata stays unparsed text.
  EXPECT_EQ(db_->get_active_skill("deploy").value(), (SkillRecord{1,
                                                                  "deploy",
                                                                  "Ship the build",
                                                                  "1.0.0",
                                                                  "/s/deploy/SKILL.md",
                                                                  "/s/deploy",
                                                                  {"x", "y"},
                                                                  "{\"version\":\"2.0\"}",
                                                                  "h1",
                                                                  true}));
  // The NULL columns of 'alpha' read in two ways: description and hash as empty texts, directory
  // and metadata as empty optionals.
  EXPECT_EQ(db_->get_active_skill("alpha").value(),
            (SkillRecord{
                2, "alpha", "", "0.3", "rel/alpha.md", std::nullopt, {}, std::nullopt, "", true}));
}

TEST_F(SkillRegistry, RequiredToolsAreAListOnlyForAnArrayOfStrings) {
  // The stored value is pasted into the UPDATE as SQL, so a text carries its own quotes and NULL
  // is a real NULL. Blanks around a valid array are accepted, other trailing text is not.
  const struct {
    const char* stored;  // SQL literal
    std::vector<std::string> tools;
  } cases[] = {
      {"NULL", {}},
      {"'[]'", {}},
      {"'{\"a\":1}'", {}},
      {"'[1]'", {}},
      {"'[\"x\", 2]'", {}},
      {"'not json'", {}},
      {"'[\"x\"] extra'", {}},
      {"'  [\"x\",\"y\"] '", {"x", "y"}},
  };
  for (const auto& c : cases) {
    exec(*db_, std::string("UPDATE skills_registry SET required_tools = ") + c.stored +
                   " WHERE name = 'alpha'");
    auto record = db_->get_active_skill("alpha");
    // Checks both layers, that the read succeeded and that it found a row, before the record is
    // dereferenced twice.
    ASSERT_TRUE(record && *record) << c.stored;
    EXPECT_EQ((*record)->required_tools, c.tools) << c.stored;
  }
}

TEST_F(SkillRegistry, ListsAndSearchTakeActiveRowsInNameOrder) {
  // Neither 'retired' with flag 0 nor 'limbo' with a NULL flag is listed.
  EXPECT_EQ(names(db_->list_active_skills()), (std::vector<std::string>{"alpha", "b_x", "deploy"}));
  // Each query is matched as part of the name or description, so "ship" is found in "Ship the
  // build". "old" and "flag" occur only in the descriptions of 'retired' and 'limbo', which shows
  // that the flag also limits matches on the description.
  const struct {
    std::string query;
    std::vector<std::string> found;
  } cases[] = {
      {"", {"alpha", "b_x", "deploy"}},
      {"%", {"alpha", "b_x", "deploy"}},
      {"DEPLOY", {"deploy"}},  // LIKE ignores ASCII case
      {"ship", {"deploy"}},    // description
      {"_lpha", {"alpha"}},    // underscore is any one character
      {"old", {}},             // only switched-off rows match
      {"flag", {}},            // a NULL is_active is not active here
  };
  for (const auto& c : cases)
    EXPECT_EQ(names(db_->search_active_skills(c.query)), c.found) << c.query;
}

TEST_F(SkillRegistry, ReadsByNameAreExactAndSomeIgnoreTheActiveFlag) {
  // Lookups by name compare with =, which respects case, so "Deploy" finds nothing although a
  // search for "DEPLOY" finds the skill.
  EXPECT_EQ(db_->get_active_skill("Deploy").value(), std::nullopt);
  EXPECT_EQ(db_->skill_lifecycle("Deploy").value(), std::nullopt);
  EXPECT_EQ(db_->get_active_skill("retired").value(), std::nullopt);
  EXPECT_EQ(db_->get_active_skill("limbo").value(), std::nullopt);

  // A switched-off skill still gives its description and hash, because this read doesn't look at
  // the flag.
  EXPECT_EQ(db_->skill_description_and_hash("retired").value(),
            (std::pair<std::string, std::string>{"Old one", "h3"}));
  // A registered skill with NULL in both columns gives a pair of empty texts, while an unknown
  // name gives no pair at all.
  EXPECT_EQ(db_->skill_description_and_hash("alpha").value(),
            (std::pair<std::string, std::string>{"", ""}));
  EXPECT_EQ(db_->skill_description_and_hash("missing").value(), std::nullopt);

  // The text comes back as stored, with the blank after the colon, since it isn't parsed on the
  // way.
  EXPECT_EQ(db_->skill_provenance("deploy").value(), "{\"curriculum\": true}");
  // This result is the same as for the missing name below. A caller who must tell them apart can
  // use skill_lifecycle, which returns a row for 'alpha'.
  EXPECT_EQ(db_->skill_provenance("alpha").value(), std::nullopt);
  EXPECT_EQ(db_->skill_provenance("missing").value(), std::nullopt);

  EXPECT_EQ(db_->skill_lifecycle("retired").value(),
            (SkillLifecycleRow{"/s/retired.md", "deprecated", "fail"}));
  EXPECT_EQ(db_->skill_lifecycle("alpha").value(),
            (SkillLifecycleRow{"rel/alpha.md", "candidate", std::nullopt}));

  // The same skill is absent from get_active_skill above: this read takes a NULL flag as active,
  // the other doesn't.
  EXPECT_EQ(db_->active_skill_file_path("limbo").value(), "/s/limbo.md");
  EXPECT_EQ(db_->active_skill_file_path("retired").value(), std::nullopt);
}

TEST_F(SkillRegistry, DeactivatingSwitchesOffAndStampsOnlyThatRow) {
  // No row has this name, and the call must still succeed.
  ASSERT_TRUE(db_->deactivate_skill("nobody"));
  ASSERT_TRUE(db_->deactivate_skill("deploy"));
  EXPECT_EQ(db_->get_active_skill("deploy").value(), std::nullopt);
  EXPECT_EQ(db_->active_skill_file_path("deploy").value(), std::nullopt);
  // Both times are UTC texts of the same layout, so comparing them as text orders them by time.
  // The minute of slack allows for a slow run. State and hash must be as seeded, since only the
  // flag and the stamp are written.
  EXPECT_EQ(
      one(*db_,
          "SELECT is_active || '|' || (updated_at >= datetime('now', '-1 minute')) || '|' || "
          "lifecycle_state || '|' || content_hash FROM skills_registry WHERE name = 'deploy'"),
      "0|1|draft|h1");
  // Four of the five seeded rows keep their old stamp, so the unknown name touched none and
  // 'deploy' was the only row written.
  EXPECT_EQ(
      one(*db_, "SELECT COUNT(*) FROM skills_registry WHERE updated_at = '2000-01-01 00:00:00'"),
      "4");
}

TEST_F(SkillRegistry, AnUnreadableRowFailsTheWholeList) {
  // COALESCE replaces only NULL, so the blob passes through the query and is rejected by the text
  // reader.
  exec(*db_, "UPDATE skills_registry SET description = X'00' WHERE name = 'b_x'");
  // 'alpha' sorts before 'b_x' and decodes without trouble, yet the list fails as a whole instead
  // of returning the part already read.
  auto listed = db_->list_active_skills();
  ASSERT_FALSE(listed);
  EXPECT_NE(listed.error().message().find("Invalid column type"), std::string::npos)
      << listed.error().message();
  // The search reaches the broken row through its name, so it fails in the same way.
  EXPECT_FALSE(db_->search_active_skills("b"));
  EXPECT_FALSE(db_->get_active_skill("b_x"));
  // A lookup decodes only the row it asks for, so the other skills stay readable.
  EXPECT_TRUE(db_->get_active_skill("alpha"));
}

}  // namespace
}  // namespace orv::db
