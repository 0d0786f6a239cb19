// The skill listing, trigger sync, fork and diff commands through the built
// binary in a temporary project, with the real `diff -u`.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "sqlite/sqlite.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;

// Drives the built binary against a temporary project and compares exit codes, printed text,
// database rows and files with exact expectations. A test first puts skill files or rows in place
// through dir_ and core(), then calls orv(), whose runs see each other's work only through what
// lies on disk under dir_. The sync test runs the same plan twice, once as a preview and once for
// real. The fork test builds each step on the folders left by the step before, so its order
// matters.
class SkillCommands : public ::testing::Test {
 protected:
  RunResult orv(std::vector<std::string> args) { return run_orv(args, in_project(dir_.path())); }
  // A migrated orv-core.db without the seeded keyword routes.
  db::DatabasePtr core() {
    // The database file sits at the project root, the same file the command works on, so rows
    // seeded here are what the next run sees and rows it writes can be read back here.
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    EXPECT_TRUE(opened) << opened.error().chain();
    return *opened;
  }
  std::vector<std::string> routes(db::Database& db) {
    // One text per row keeps comparisons short. In SQL a NULL joined with || makes the whole
    // result NULL, hence the COALESCE around the parameters; the ordering gives the expected list
    // a fixed sequence.
    return texts(db, "SELECT keyword || '|' || tool_name || '|' || priority || '|' || "
                     "COALESCE(tool_parameters, '') FROM intent_mappings ORDER BY keyword");
  }
  TempDir dir_;
};

// Covers each outcome a trigger phrase can have in a sync: inserted, reclaimed, deleted or kept.
TEST_F(SkillCommands, SyncPreviewsThenAppliesWithoutTakingOthersRoutes) {
  {
    auto db = core();
    // The seeded routes are cleared so the counts come from these four rows alone. Two are auto
    // rows, qc_load_skill at priority 40: 'weekly report' and 'orphan'. 'my pick' has priority 80
    // and 'inbox' belongs to another tool, so sync must leave both as they are.
    exec(*db, "DELETE FROM intent_mappings;"
              "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority, tool_parameters) VALUES "
              "('weekly report', 'orv-core', 'qc_load_skill', 40, '{\"skill_name\":\"beta\"}'),"
              "('orphan', 'orv-core', 'qc_load_skill', 40, '{\"skill_name\":\"gone\"}'),"
              "('my pick', 'orv-core', 'qc_load_skill', 80, '{\"skill_name\":\"beta\"}'),"
              "('inbox', 'mail', 'search_mail', 20, '{}')");
  }
  // Both skills claim 'weekly report', and the seeded row gives it to beta. Alpha sorts first, so
  // the route has to change hands.
  dir_.write("skills/alpha/SKILL.md", "---\nname: alpha\ntrigger_phrases: [weekly report, inbox]\n---\n");
  dir_.write("skills/beta/SKILL.md", "---\nname: beta\ntrigger_phrases: [weekly report, my pick, beta]\n---\n");
  // Traced: 'beta' has no row and is inserted; 'weekly report' moves from beta to alpha; 'orphan'
  // points to 'gone', which has no folder, and is deleted; 'inbox' and 'my pick' are the 2 kept.
  const std::string report =
      "skill sync — 2 skills on disk, 2 auto rows in DB\n"
      "  → 1 insert(s) at priority 40 (new triggers)\n"
      "  → 1 reclaim(s) (keyword now owned by a different skill)\n"
      "  → 1 delete(s) (orphan auto rows; skill no longer on disk)\n"
      "  → 2 kept (keyword already routes elsewhere)\n"
      "\n"
      "⚠ 1 trigger-phrase collision(s) — alphabetically-first skill wins:\n"
      "  - 'weekly report': owned by 'alpha', also claimed by 'beta'\n";

  RunResult r = orv({"skill", "sync", "--dry-run"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, report +
                       "\nWould delete:\n  - orphan\n"
                       "\nWould reclaim:\n  - 'weekly report' → alpha\n"
                       "\n[dry-run] no changes written.\n");
  auto db = core();
  // The count alone would not show that the preview held back, because the real run also ends with
  // four rows: one out, one in. The unchanged owner of 'weekly report' below is what proves it.
  EXPECT_EQ(routes(*db).size(), 4u);
  EXPECT_EQ(one(*db, "SELECT tool_parameters FROM intent_mappings WHERE keyword = 'weekly report'"),
            R"({"skill_name":"beta"})");

  // The preview left the table as it was, so the real run must print the identical report,
  // followed by the totals instead of the lists.
  r = orv({"skill", "sync"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, report + "\nApplied: 1 inserted, 1 reclaimed, 1 deleted.\n");
  EXPECT_EQ(routes(*db), (std::vector<std::string>{
                             R"(beta|qc_load_skill|40|{"skill_name":"beta"})",
                             "inbox|search_mail|20|{}",
                             R"(my pick|qc_load_skill|80|{"skill_name":"beta"})",
                             R"(weekly report|qc_load_skill|40|{"skill_name":"alpha"})",
                         }));
}

// The fixture creates no skills folder of its own, so an untouched project is enough to reach this
// error.
TEST_F(SkillCommands, SyncWithoutASkillsFolderFails) {
  const RunResult r = orv({"skill", "sync"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: skills directory not found: " + (dir_.path() / "skills").string() + "\n");
}

// Walks one catalogue skill through fork, refused second fork, edit and diff.
TEST_F(SkillCommands, ForkThenDiffWithTheRealDiffProgram) {
  dir_.write("skills/catalog/cat/SKILL.md", "---\nname: cat\ntrigger_phrases: [meow now]\n---\nbody\n");
  RunResult r = orv({"skill", "fork", "cat"});
  ASSERT_EQ(r.code, 0) << r.err;
  const fs::path forked = dir_.path() / "skills" / "forks" / "cat";
  const fs::path archived = dir_.path() / "archive" / "disabled-skills" / "cat.catalog-pre-fork";
  // Only the beginning is compared, as the rest of the sync report follows. That report counts one
  // skill, since the catalogue copy has left the skills folder by the time sync runs and only the
  // fork remains.
  EXPECT_TRUE(r.out.starts_with("Forked 'cat' → " + forked.string() + "\n  upstream_id: orv.cat\n"
                                "  base sha:    e5b2c7d131a2a81f\n  catalog copy archived → " +
                                archived.string() + "\nskill sync — 1 skills on disk"))
      << r.out;
  // Together these two checks show that the catalogue copy was moved to the archive, not
  // duplicated.
  EXPECT_TRUE(fs::is_regular_file(archived / "SKILL.md"));
  EXPECT_FALSE(fs::exists(dir_.path() / "skills" / "catalog" / "cat"));

  // The first repeat fails while the catalogue has no 'cat' at all. Putting the archived copy back
  // gives the command a source again, so the next refusal can only come from the existing fork,
  // and its message is checked.
  r = orv({"skill", "fork", "cat"});
  EXPECT_EQ(r.code, 1);
  fs::create_directories(dir_.path() / "skills" / "catalog");
  fs::copy(archived, dir_.path() / "skills" / "catalog" / "cat");
  r = orv({"skill", "fork", "cat"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: fork already exists at " + forked.string() + "\n");

  // One file differs from the baseline and one exists only in the fork, which covers both kinds of
  // section in the output.
  dir_.write("skills/forks/cat/SKILL.md", "---\nname: cat\ntrigger_phrases: [meow now]\n---\nbody, edited\n");
  dir_.write("skills/forks/cat/actions.json", "{}\n");
  r = orv({"skill", "diff", "cat"});
  // diff itself ends with 1 when files differ; the command still reports success.
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string base = (forked / ".fork-base").string();
  // The match stops after the path because `diff -u` puts a file time behind it, which changes
  // from run to run.
  EXPECT_TRUE(r.out.starts_with("=== SKILL.md ===\n--- " + base + "/SKILL.md")) << r.out;
  EXPECT_NE(r.out.find("\n-body\n+body, edited\n\n=== actions.json ===\n"), std::string::npos) << r.out;
  // With no baseline file, diff writes nothing to standard output, so the last section is just its
  // heading and the blank line that closes a section.
  EXPECT_TRUE(r.out.ends_with("\n\n")) << r.out;
  // The baseline has no actions.json: diff says so itself.
  EXPECT_NE(r.err.find(base + "/actions.json"), std::string::npos) << r.err;

  // Below skills/forks this name would lead back to the forks folder, which exists, so the failure
  // comes from the rule on names and not from a missing folder.
  r = orv({"skill", "diff", "../forks"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: refusing unsafe skill name ../forks\n");
}

TEST_F(SkillCommands, ListSkillsFilterAndTheSkillListAlias) {
  {
    auto db = core();
    // 'rep' finds 'report' by its name and 'digest' by its description, where the capital R shows
    // that case is ignored; 'deploy' matches in neither. Rows go in with 'report' first, while the
    // listing puts 'digest' first.
    exec(*db, "INSERT INTO skills_registry (name, description, file_path) VALUES "
              "('report', 'numbers', 'r/SKILL.md'), ('digest', 'Report of the day', 'd/SKILL.md'), "
              "('deploy', 'ship', 'x/SKILL.md')");
  }
  const std::string want = "📚 Available Skills (2):\n  - digest: Report of the day\n  - report: numbers\n";
  RunResult r = orv({"list-skills", "--filter", "rep"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, want);
  r = orv({"skill", "list", "--filter", "rep"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, want);
}

TEST_F(SkillCommands, ConsoleListWithAndWithoutTheGatewayDb) {
  // With no gateway database, --json must still print valid JSON, so the answer is an empty array
  // without the notice that the plain form prints below.
  RunResult r = orv({"skill", "console", "list", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");
  const fs::path gateway = dir_.path() / "MCP-servers" / "orv-console" / "gateway.db";
  r = orv({"skill", "console", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "gateway.db not found at " + gateway.string() + " — no skill console skills yet.\n");

  {
    // SQLite can create the database file but not the folders above it.
    fs::create_directories(gateway.parent_path());
    auto g = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(g) << g.error().chain();
    // The task name is the skill's name behind 'skill:', which ties this schedule to the skill
    // 'digest' in the other database.
    exec(**g, "INSERT INTO scheduled_tasks (name, schedule, schedule_type, payload, timezone) VALUES "
              "('skill:digest', '15 7 * * *', 'cron', 'x', 'Asia/Tokyo')");
    auto c = sqlite::Connection::open(gateway.string(), sqlite::kReadWrite | sqlite::kCreate);
    ASSERT_TRUE(c) << c.error().chain();
    // The bindings table stays empty, which gives '(no tab)' in the listing. The insert names no
    // columns, so its ten values must keep the order of the CREATE TABLE.
    ASSERT_TRUE(c->execute_batch(
        "CREATE TABLE skills_meta (id INTEGER PRIMARY KEY, name TEXT, display_name TEXT, is_active "
        "INTEGER, delivery_mode TEXT, prefer_model TEXT, history_window INTEGER, ephemeral INTEGER, "
        "schedule_cron TEXT, created_at TEXT);"
        "CREATE TABLE skill_console_bindings (skill_id INTEGER, conversation_id TEXT);"
        "INSERT INTO skills_meta VALUES (4, 'digest', 'Digest', 1, NULL, NULL, 8, 0, '0 8 * * *', "
        "'2026-01-01');"));
  }
  r = orv({"skill", "console", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The two databases disagree on the time on purpose: skills_meta says '0 8 * * *', the scheduled
  // task '15 7 * * *'. The listing must show the scheduled task's time together with its time
  // zone.
  EXPECT_EQ(r.out, "🤖 Skill Console skills (1):\n  ● [4] digest — Digest (console cron=15 7 * * * (Asia/Tokyo)) → (no tab)\n");
}

}  // namespace
}  // namespace orv::testing
