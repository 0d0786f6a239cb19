// The registry rows of learned drafts on a real core file: what the insert
// stores, that a taken name is left alone, and which rows the undo removes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"

namespace orv::db {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

// Checks what insert_skill_draft and forget_skill_draft do to rows of skills_registry. The
// fixture's helper reduces an insert to a name, a description and a server list, and derives the
// rest from the name or fixes it, so a stored row can be compared with a known text. The tests
// then change and read rows with raw SQL on the same database, which shows the stored columns
// without going through the record reads.
class SkillDrafts : public orv::testing::CoreDbTest {
 protected:
  // The Result tells whether the statement ran and the bool inside it whether a row was added, so
  // a bare ASSERT_TRUE(insert(...)) proves only the first.
  Result<bool> insert(const std::string& name, const std::string& description = "d",
                      std::vector<std::string> servers = {"gmail", "slack"}) {
    return db_->insert_skill_draft(name, description, "autonomous/" + name + "/SKILL.md",
                                   "autonomous", servers, "abc123", R"({"recurrence":2})");
  }
};

TEST_F(SkillDrafts, InsertStoresAnInertAutonomousDraft) {
  auto inserted = insert("auto-x-1a2b3c", "Mail then post");
  ASSERT_TRUE(inserted) << inserted.error().chain();
  EXPECT_TRUE(*inserted);
  // In SQL a NULL operand makes the whole concatenation NULL, so a match also shows that none of
  // the listed columns is NULL.
  EXPECT_EQ(texts(*db_,
                  "SELECT name || '|' || description || '|' || version || '|' || file_path || '|' || "
                  "directory_path || '|' || required_tools || '|' || metadata || '|' || "
                  "content_hash || '|' || is_active || '|' || lifecycle_state || '|' || origin || "
                  "'|' || provenance || '|' || (updated_at IS NOT NULL) FROM skills_registry WHERE "
                  "name = 'auto-x-1a2b3c'"),
            std::vector<std::string>{
                "auto-x-1a2b3c|Mail then post|0.1.0|autonomous/auto-x-1a2b3c/SKILL.md|autonomous|"
                "[\"gmail\",\"slack\"]|{\"version\":\"0.1.0\"}|abc123|0|draft|autonomous|"
                "{\"recurrence\":2}|1"});
  // With no servers the column holds the JSON text [] rather than NULL.
  auto none = insert("auto-y-000000", "d", {});
  ASSERT_TRUE(none);
  EXPECT_EQ(one(*db_, "SELECT required_tools FROM skills_registry WHERE name = 'auto-y-000000'"), "[]");
}

TEST_F(SkillDrafts, ATakenNameIsIgnoredAndTheRowKept) {
  // Lifecycle state and origin are left to the table's defaults, which the last check reads back
  // as trusted and human.
  exec(*db_,
       "INSERT INTO skills_registry (name, description, file_path) VALUES ('taken', 'mine', "
       "'installed/taken/SKILL.md')");
  auto inserted = insert("taken", "other");
  ASSERT_TRUE(inserted) << inserted.error().chain();
  EXPECT_FALSE(*inserted);
  EXPECT_EQ(one(*db_, "SELECT description || '|' || lifecycle_state || '|' || origin FROM "
                      "skills_registry WHERE name = 'taken'"),
            "mine|trusted|human");
}

TEST_F(SkillDrafts, ForgetRemovesOnlyAnAutonomousDraft) {
  ASSERT_TRUE(insert("fresh"));
  ASSERT_TRUE(insert("verified"));
  // Each edit breaks one half of the undo's condition: 'verified' stays autonomous but is no
  // draft, 'by-hand' stays a draft but is not autonomous.
  exec(*db_, "UPDATE skills_registry SET lifecycle_state = 'trusted' WHERE name = 'verified'");
  ASSERT_TRUE(insert("by-hand"));
  exec(*db_, "UPDATE skills_registry SET origin = 'human' WHERE name = 'by-hand'");
  // 'absent' was never inserted, so removing nothing must also count as success.
  for (const char* name : {"fresh", "verified", "by-hand", "absent"}) {
    auto forgot = db_->forget_skill_draft(name);
    EXPECT_TRUE(forgot) << name << ": " << forgot.error().chain();
  }
  EXPECT_EQ(texts(*db_, "SELECT name FROM skills_registry WHERE name IN ('fresh', 'verified', "
                        "'by-hand') ORDER BY name"),
            (std::vector<std::string>{"by-hand", "verified"}));
}

}  // namespace
}  // namespace orv::db
