// The principal steps of the continuity commands on real core and memory
// database files.
#include "continuity/principal_ops.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::continuity_commands {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

// Runs each principal step against fresh core and memory files that SetUp fills with a small fixed
// population, then checks both the returned value and the rows left behind. The expected counts
// and orders are worked out from those rows, so a change to the fixture means going through the
// expectations again. Failures are provoked inside SQLite, with a trigger or a row of the wrong
// type, so the real error paths run.
class PrincipalOps : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(c) << c.error().chain();
    core_ = *c;
    auto m = db::Database::new_memory((dir_.path() / "memory.db").string());
    ASSERT_TRUE(m) << m.error().chain();
    memory_ = *m;
    // The DELETE leaves just these four principals, whatever opening the database put there. They
    // are inserted in neither age nor self-first order, so the list test depends on the sort. Bob
    // has two aliases, Ada one, Cy and Me none.
    exec(*core_,
         "DELETE FROM principals;"
         "INSERT INTO principals (id, display_name, email, created_at, is_self) VALUES "
         "('principal:person:ada', 'Ada', 'ada@example.com', '2024-01-02 00:00:00', 0),"
         "('principal:self:me', 'Me', NULL, '2024-03-01 00:00:00', 1),"
         "('principal:person:bob', 'Bob', NULL, '2024-01-01 00:00:00', 0),"
         "('principal:person:cy', 'Cy', NULL, '2024-02-01 00:00:00', 0);"
         "INSERT INTO principal_aliases (principal_id, surface, external_id) VALUES "
         "('principal:person:bob', 'telegram', 'b1'), ('principal:person:bob', 'slack', 'b2'),"
         "('principal:person:ada', 'slack', 'a1');");
    // Two chunks belong to Bob and one to Ada; c3 has no principal and is the one row the backfill
    // may touch.
    exec(*memory_,
         "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, principal_id) VALUES "
         "('c1', 'MEMORY.md', 1, 1, 'one', 'h1', 'm', 'principal:person:bob'),"
         "('c2', 'MEMORY.md', 2, 2, 'two', 'h2', 'm', 'principal:person:bob'),"
         "('c3', 'MEMORY.md', 3, 3, 'three', 'h3', 'm', NULL),"
         "('c4', 'MEMORY.md', 4, 4, 'four', 'h4', 'm', 'principal:person:ada');");
  }
  orv::testing::TempDir dir_;
  db::DatabasePtr core_;
  db::DatabasePtr memory_;
};

TEST_F(PrincipalOps, ReassignMovesAliasesAndChunksAndSetsOnlyTheMergePointer) {
  struct Case {
    std::string source;
    std::int64_t aliases;
    std::int64_t chunks;
  };
  // The counts come from the fixture: Bob has two aliases and the chunks c1 and c2.
  const std::vector<Case> cases = {
      {"principal:person:bob", 2, 2},
      {"principal:person:cy", 0, 0},  // nothing to move: the pointer is still set
  };
  // Both cases run on the same databases, so the totals after the loop add up what the two merges
  // moved.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    auto source_known = principal_exists(*core_, c.source);
    ASSERT_TRUE(source_known && *source_known);
    auto moved_aliases = move_aliases(*core_, "principal:person:ada", c.source);
    ASSERT_TRUE(moved_aliases) << moved_aliases.error().chain();
    EXPECT_EQ(*moved_aliases, c.aliases);
    auto moved_chunks = move_chunks(*memory_, "principal:person:ada", c.source);
    ASSERT_TRUE(moved_chunks) << moved_chunks.error().chain();
    EXPECT_EQ(*moved_chunks, c.chunks);
    ASSERT_TRUE(mark_merged(*core_, "principal:person:ada", c.source));
    EXPECT_EQ(one(*core_, "SELECT merged_into FROM principals WHERE id = '" + c.source + "'"),
              "principal:person:ada");
    EXPECT_EQ(one(*core_, "SELECT COUNT(*) FROM principal_aliases WHERE principal_id = '" + c.source + "'"), "0");
    EXPECT_EQ(one(*memory_, "SELECT COUNT(*) FROM memory_chunks WHERE principal_id = '" + c.source + "'"), "0");
  }
  // Ada's own alias plus Bob's two and none from Cy: 1 + 2 + 0 = 3. The chunks add up the same
  // way, with c3 still unowned and not counted.
  EXPECT_EQ(one(*core_, "SELECT COUNT(*) FROM principal_aliases WHERE principal_id = 'principal:person:ada'"), "3");
  EXPECT_EQ(one(*memory_, "SELECT COUNT(*) FROM memory_chunks WHERE principal_id = 'principal:person:ada'"), "3");
  // Merging deletes no principal, and the target gets no merge pointer of its own.
  EXPECT_EQ(one(*core_, "SELECT COUNT(*) FROM principals"), "4");
  EXPECT_EQ(one(*core_, "SELECT merged_into FROM principals WHERE id = 'principal:person:ada'"), "NULL");
}

TEST_F(PrincipalOps, AnUnknownPrincipalIsNoError) {
  auto known = principal_exists(*core_, "principal:person:nobody");
  // Two separate checks: the query itself succeeded, and its answer is false.
  ASSERT_TRUE(known) << known.error().chain();
  EXPECT_FALSE(*known);
}

TEST_F(PrincipalOps, BackfillStampsOnlyUnownedChunksAndNothingTheSecondTime) {
  auto first = backfill_chunk_principals(*memory_, "principal:self:me");
  ASSERT_TRUE(first) << first.error().chain();
  // Only c3 matches at first; once stamped it has a principal, so the second run finds nothing.
  EXPECT_EQ(*first, 1);
  auto second = backfill_chunk_principals(*memory_, "principal:self:me");
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_EQ(*second, 0);
  EXPECT_EQ(texts(*memory_, "SELECT id || '=' || principal_id FROM memory_chunks ORDER BY id"),
            (std::vector<std::string>{"c1=principal:person:bob", "c2=principal:person:bob", "c3=principal:self:me",
                                      "c4=principal:person:ada"}));
}

TEST_F(PrincipalOps, UpdateSelfFieldsChangesOnlyWhatIsGiven) {
  struct Case {
    std::optional<std::string_view> name;
    std::optional<std::string_view> email;
    std::string expected;  // display_name|email afterwards
  };
  // The cases build on one another and their order matters: the third expects the e-mail that the
  // second one set, which shows that a name given alone leaves the e-mail as it was.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "Me|NULL"},
      {std::nullopt, "me@example.com", "Me|me@example.com"},
      {"Myself", std::nullopt, "Myself|me@example.com"},
      {"Moi", "moi@example.com", "Moi|moi@example.com"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(update_self_fields(*core_, "principal:self:me", c.name, c.email));
    EXPECT_EQ(one(*core_, "SELECT display_name || '|' || ifnull(email, 'NULL') FROM principals "
                          "WHERE id = 'principal:self:me'"),
              c.expected);
  }
}

TEST_F(PrincipalOps, UpdateSelfFieldsStopsAtAFailedNameBeforeTheEmail) {
  // The trigger refuses updates of display_name only, so an e-mail update would have gone through
  // had it been tried. The e-mail still being NULL afterwards shows that it was not.
  exec(*core_,
       "CREATE TRIGGER no_rename BEFORE UPDATE OF display_name ON principals "
       "BEGIN SELECT RAISE(ABORT, 'renames are off'); END;");
  auto updated = update_self_fields(*core_, "principal:self:me", "Other", "me@example.com");
  ASSERT_FALSE(updated);
  EXPECT_NE(updated.error().chain().find("renames are off"), std::string::npos);
  EXPECT_EQ(one(*core_, "SELECT ifnull(email, 'NULL') FROM principals WHERE id = 'principal:self:me'"), "NULL");
}

TEST_F(PrincipalOps, TheListPutsTheSelfPrincipalFirstThenTheOldest) {
  auto rows = list_principals(*core_);
  ASSERT_TRUE(rows) << rows.error().chain();
  // Me comes first although it is the newest, then Bob (1 January), Ada (2 January) and Cy (1
  // February). The tenant "self" is not in the fixture's INSERT, so it is the column's default.
  const std::vector<PrincipalRow> expected = {
      {"principal:self:me", "self", "Me", std::nullopt, 1, std::nullopt, 0},
      {"principal:person:bob", "self", "Bob", std::nullopt, 0, std::nullopt, 2},
      {"principal:person:ada", "self", "Ada", "ada@example.com", 0, std::nullopt, 1},
      {"principal:person:cy", "self", "Cy", std::nullopt, 0, std::nullopt, 0},
  };
  EXPECT_EQ(*rows, expected);
}

TEST_F(PrincipalOps, AnUnreadableRowFailsTheWholeList) {
  exec(*core_, "PRAGMA ignore_check_constraints = ON; "
               "INSERT INTO principals (id, display_name, is_self) VALUES ('principal:person:odd', 'Odd', 'x')");
  auto rows = list_principals(*core_);
  // The four good rows are not returned as a partial list.
  EXPECT_FALSE(rows);
}

}  // namespace
}  // namespace orv::continuity_commands
