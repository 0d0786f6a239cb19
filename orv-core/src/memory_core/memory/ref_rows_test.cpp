// Reading unresolved reference rows back from memory.db and filling in their
// targets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "memory/refs.h"
#include "support/temp_dir.h"
#include "support/sql_fixture.h"

namespace orv::memory::refs {
namespace {

using testing::TempDir;

// The tests insert into memory_chunks and memory_refs without creating them, so the database must
// come from here with its tables in place.
db::DatabasePtr open_memory(const TempDir& tmp) {
  auto db = db::Database::new_memory((tmp.path() / "memory.db").string());
  EXPECT_TRUE(db) << db.error().chain();
  return *db;
}

TEST(ReadRefRows, PassesOverUnknownKindsAndUnreadableRows) {
  TempDir tmp;
  auto db = open_memory(tmp);
  std::vector<RefRow> rows;
  auto status = db->with([&](sqlite::Connection& c) -> Status {
    // The literal rows come in the column order read_ref_rows expects. Four must drop out: 'Plan'
    // because kinds are matched case-sensitively, 'bogus' as an unknown kind, the row with a NULL
    // chunk id, and the one whose offset is the text 'five'.
    auto st = c.prepare(
        "SELECT * FROM (VALUES ('c1', 0, 'plan', 'PLAN-A.md'), ('c2', 1, 'Plan', 'x'), "
        "('c3', 2, 'bogus', 'x'), (NULL, 3, 'plan', 'y'), ('c5', 'five', 'plan', 'z'), "
        "('c6', 6, 'source', 'a/b.rs'))");
    if (!st) return fail(st.error());
    return read_ref_rows(*st, [&](RefRow r) { rows.push_back(std::move(r)); });
  });
  ASSERT_TRUE(status) << status.error().chain();
  // c6 comes after all the dropped rows, so finding it shows that a bad row is skipped and does
  // not end the reading.
  EXPECT_EQ(rows, (std::vector<RefRow>{{"c1", 0, RefKind::Plan, "PLAN-A.md"},
                                       {"c6", 6, RefKind::Source, "a/b.rs"}}));
}

class RefreshUnresolved : public ::testing::Test {
 protected:
  void SetUp() override {
    db = open_memory(tmp);
    // The workspace path below ends in .orv/workspace, so the search climbs two levels to project,
    // and this file is cited as src/found.rs.
    tmp.write("project/src/found.rs", "");
    // The folder itself is not created here: project_folder works on the text of the path alone.
    workspace = tmp.path() / "project" / ".orv" / "workspace";
    testing::exec(*db,
                  "INSERT INTO memory_chunks (id, path, text, hash, model) VALUES "
                  "('a', 'memory/a.md', 't', 'h', 'm'), ('b', 'memory/b.md', 't', 'h', 'm')");
  }
  // The values are spliced into the SQL unescaped, so arguments must not hold a single quote. The
  // NULL target is what makes a row eligible for a refresh.
  void add_ref(const std::string& chunk, int offset, const std::string& kind,
               const std::string& raw) {
    testing::exec(*db, "INSERT INTO memory_refs (chunk_id, kind, raw, target, offset) VALUES ('" +
                           chunk + "', '" + kind + "', '" + raw + "', NULL, " +
                           std::to_string(offset) + ")");
  }
  TempDir tmp;
  db::DatabasePtr db;
  std::filesystem::path workspace;
};

TEST_F(RefreshUnresolved, NoRowsMeansNoWork) {
  // With nothing selected, the call returns before it touches the disk or opens the second
  // database step.
  auto counts = refresh_unresolved(*db, workspace, 400);
  ASSERT_TRUE(counts) << counts.error().chain();
  EXPECT_EQ(*counts, (RefreshCounts{0, 0}));
}

TEST_F(RefreshUnresolved, WritesTheTargetsFoundAndLeavesTheRest) {
  // Only the part before the colon is looked up on disk, while the stored target keeps the whole
  // citation, line number included.
  add_ref("a", 0, "source", "src/found.rs:7");
  add_ref("a", 20, "source", "src/missing.rs");
  add_ref("b", 0, "plan", "PLAN-X.md");
  // Never selected: sha and issue rows, and rows that have a target.
  add_ref("b", 10, "sha", "3f2a9bc");
  add_ref("b", 20, "issue", "#4");
  testing::exec(*db,
                "INSERT INTO memory_refs (chunk_id, kind, raw, target, offset) "
                "VALUES ('b', 'source', 'src/found.rs', 'set', 30)");

  auto counts = refresh_unresolved(*db, workspace, 400);
  ASSERT_TRUE(counts) << counts.error().chain();
  // Three rows are examined, the two sources and the plan; only src/found.rs exists, so one target
  // is written.
  EXPECT_EQ(*counts, (RefreshCounts{3, 1}));
  // Joining text with NULL gives NULL in SQL, hence the ifnull: a row left unresolved shows as
  // '-'. The row that already held 'set' must come back unchanged.
  EXPECT_EQ(
      testing::texts(*db,
                     "SELECT chunk_id || offset || '=' || ifnull(target, '-') FROM memory_refs "
                     "ORDER BY chunk_id, offset"),
      (std::vector<std::string>{"a0=src/found.rs:7", "a20=-", "b0=-", "b10=-", "b20=-",
                                "b30=set"}));
}

TEST_F(RefreshUnresolved, ReadsAtMostTheLimit) {
  // The three rows differ only in offset and none can resolve. Which two are picked is random, so
  // only the number examined is checked.
  for (int i = 0; i < 3; ++i) add_ref("a", i, "source", "src/missing.rs");
  auto counts = refresh_unresolved(*db, workspace, 2);
  ASSERT_TRUE(counts) << counts.error().chain();
  EXPECT_EQ(counts->examined, 2u);
}

TEST_F(RefreshUnresolved, ReportsADatabaseError) {
  // Without the table the SELECT cannot be prepared. That error has to come out through both the
  // database step and the result, still naming the table.
  testing::exec(*db, "DROP TABLE memory_refs");
  auto counts = refresh_unresolved(*db, workspace, 400);
  ASSERT_FALSE(counts);
  EXPECT_NE(counts.error().message().find("memory_refs"), std::string::npos)
      << counts.error().chain();
}

}  // namespace
}  // namespace orv::memory::refs
