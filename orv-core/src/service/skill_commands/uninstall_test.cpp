// skill uninstall over a real skills folder and orv-core.db: the move into
// the archive, the rows deleted for NAME at every priority, and the refusals
// that change nothing.
#include "skill_commands/uninstall.h"

#include <gtest/gtest.h>

#include <string>

#include "db/database.h"
#include "skills_registry/registry.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"

namespace orv::skill_commands {
namespace {

namespace fs = std::filesystem;
using orv::testing::exec;
using orv::testing::one;

// Runs the uninstall over a temporary skills folder and a core database, checking both the folder
// move and the row deletes. The tests write SKILL.md files below root(), seed rows through
// rows_for, call run, then compare the error or report text, the folders on disk and the row
// counts. The seeding must come before the call whose deletes are counted. The last test leaves
// the command out and calls delete_skill_rows directly while its tables are dropped one after the
// other.
class Uninstall : public orv::testing::CoreDbTest {
 protected:
  fs::path root() const { return dir_.path() / "skills"; }
  fs::path archive() const { return dir_.path() / "archive" / "disabled-skills"; }
  // Clears `out` first, so a buffer reused across calls holds only the last call's report; the
  // check for an empty report after the last refusal needs this.
  Status run(std::string_view name, std::string& out) {
    out.clear();
    return uninstall(*db_, root(), name, buffer_sink(out));
  }
  // Seeds four rows for one skill: triggers at priorities 40 and 90, one registry row and one
  // embedding. The name is spliced into the SQL as it stands, so it must hold no single quote.
  void rows_for(std::string_view skill) {
    const std::string s(skill);
    exec(*db_,
         "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority, tool_parameters) "
         "VALUES "
         "('" +
             s + " low', 'orv-core', 'qc_load_skill', 40, '{\"skill_name\":\"" + s +
             "\"}'),"
             "('" +
             s + " mine', 'orv-core', 'qc_load_skill', 90, '{\"skill_name\":\"" + s +
             "\"}');"
             "INSERT INTO skills_registry (name, file_path) VALUES ('" +
             s +
             "', 'x/SKILL.md');"
             "INSERT INTO skill_embeddings (skill_name, source_type, source_text, embedding) "
             "VALUES ('" +
             s + "', 'description', 'd', x'00');");
  }
  std::string count(std::string_view table, std::string_view where) {
    return one(*db_, "SELECT COUNT(*) FROM " + std::string(table) + " WHERE " + std::string(where));
  }
};

TEST_F(Uninstall, ArchivesUnderNameAndDeletesOnlyThatNamesRows) {
  // Folder name and front matter name differ on purpose, which shows that the folder's name is
  // enough to find the skill.
  dir_.write("skills/catalog/folder-name/SKILL.md", "---\nname: other\n---\n");
  rows_for("folder-name");
  rows_for("other");
  std::string out;
  ASSERT_TRUE(run("folder-name", out));
  const fs::path moved = archive() / "folder-name";
  // The 2 in the last line is one registry row plus one embedding; the two triggers are counted
  // apart.
  EXPECT_EQ(out, "Moved " + (root() / "catalog" / "folder-name").string() + " → " + moved.string() +
                     "\nPruned 2 intent_mappings row(s) for 'folder-name' (all priorities).\n"
                     "Removed 2 registry/embedding row(s) for 'folder-name'.\n");
  EXPECT_TRUE(fs::is_regular_file(moved / "SKILL.md"));
  EXPECT_FALSE(fs::exists(root() / "catalog" / "folder-name"));
  EXPECT_EQ(count("intent_mappings", "tool_parameters LIKE '%folder-name%'"), "0");
  EXPECT_EQ(count("intent_mappings", "tool_parameters LIKE '%other%'"), "2");
  EXPECT_EQ(count("skills_registry", "name = 'other'"), "1");
  EXPECT_EQ(count("skill_embeddings", "skill_name = 'other'"), "1");

  // The archive now holds this name, yet the answer is "not found": the lookup below the skills
  // folder comes before the destination check.
  const Status again = run("folder-name", out);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "skill 'folder-name' not found");
}

TEST_F(Uninstall, RefusalsChangeNothing) {
  dir_.write("skills/installed/kept/SKILL.md", "---\nname: kept\n---\n");
  // Occupies the destination beforehand. The registry row that is still there afterwards shows
  // that a refused move deletes nothing.
  dir_.write("archive/disabled-skills/kept/old.md", "earlier\n");
  rows_for("kept");
  std::string out;
  Status s = run("kept", out);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "archive destination already exists: " + (archive() / "kept").string());
  EXPECT_TRUE(fs::exists(root() / "installed" / "kept" / "SKILL.md"));
  EXPECT_EQ(count("skills_registry", "name = 'kept'"), "1");

  // A SKILL.md directly in the root makes the skills folder itself the match, and moving that
  // would take the other skills along.
  dir_.write("skills/SKILL.md", "---\nname: top\n---\n");
  s = run("top", out);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "refusing to archive the skills folder itself: " + root().string());
  EXPECT_TRUE(fs::exists(root() / "SKILL.md"));
  EXPECT_FALSE(fs::exists(archive() / "top"));

  dir_.write("skills/x/SKILL.md", "---\nname: ../x\n---\n");
  s = run("../x", out);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "refusing unsafe skill name ../x");
  EXPECT_TRUE(fs::exists(root() / "x" / "SKILL.md"));
  EXPECT_EQ(out, "");
}

TEST_F(Uninstall, MissingTablesCountAsNoRows) {
  rows_for("gone");
  exec(*db_, "DROP TABLE skill_embeddings");
  // One registry row and one embedding were seeded; with the embeddings table gone only the
  // registry row is left to count, hence 1.
  auto n = skills_registry::delete_skill_rows(*db_, "gone");
  ASSERT_TRUE(n) << n.error().chain();
  EXPECT_EQ(*n, 1);
  exec(*db_, "DROP TABLE skills_registry");
  n = skills_registry::delete_skill_rows(*db_, "gone");
  ASSERT_TRUE(n) << n.error().chain();
  EXPECT_EQ(*n, 0);
}

}  // namespace
}  // namespace orv::skill_commands
