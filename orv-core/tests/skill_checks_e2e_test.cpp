// skill validate, audit, cache-actions, show and uninstall through the built
// binary in a temporary project, and the arms that are not built yet.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;

// Each test runs against its own empty project folder: it writes skills below skills/, runs the
// binary there, and compares the exit code, the output and the files left behind. Tests that need
// table rows reach the same database file through core().
class SkillChecks : public ::testing::Test {
 protected:
  RunResult orv(std::vector<std::string> args) { return run_orv(args, in_project(dir_.path())); }
  db::DatabasePtr core() {
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    // The text after << is built only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(opened) << opened.error().chain();
    return *opened;
  }
  fs::path skills() const { return dir_.path() / "skills"; }
  TempDir dir_;
};

TEST_F(SkillChecks, ValidateAllCountsAndFails) {
  dir_.write("skills/good/SKILL.md", "---\nname: good\ndescription: fine\n---\n");
  dir_.write("skills/good/actions.json", R"({"stopping_points": []})");
  // The value differs from the accepted 'workflow' only in its capital letter, so the check is
  // case-sensitive.
  dir_.write("skills/bad/SKILL.md", "---\nname: bad\ndescription: d\nkind: Workflow\n---\n");
  const RunResult r = orv({"skill", "validate", "--all"});
  EXPECT_EQ(r.code, 1);
  // Two SKILL.md files but a single actions.json were written, hence the totals 2 and 1. A skill
  // without the sidecar is not counted as a failure.
  EXPECT_EQ(r.out,
            "SKILL.md frontmatter:  PASS=1/2  FAIL=1\n"
            "actions.json:          PASS=1/1  FAIL=0\n"
            "\nFailures:\n  " +
                (skills() / "bad" / "SKILL.md").string() +
                "\n    frontmatter: 'kind' must be 'workflow' or 'subagent', got 'Workflow'\n");
  EXPECT_EQ(r.err, "Error: 1 validation failure(s)\n");
  // Validating one skill by name passes even though a broken one lies beside it.
  EXPECT_EQ(orv({"skill", "validate", "good"}).code, 0);
}

// The audit runs twice on one project, first with a valid skill alone and then with a broken one
// added, so only the validate verdict may change.
TEST_F(SkillChecks, AuditRunsAllThreeAndSumsThemUp) {
  dir_.write("skills/good/SKILL.md", "---\nname: good\ndescription: fine\n---\n");
  RunResult r = orv({"skill", "audit"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The comparison stops inside the sync line, so the rest of that report may change without
  // breaking this test.
  EXPECT_TRUE(
      r.out.starts_with("=== skill audit ===\n\n[1/3] validate --all\n"
                        "SKILL.md frontmatter:  PASS=1/1  FAIL=0\n"
                        "actions.json:          PASS=0/0  FAIL=0\n"
                        "\n[2/3] sync --dry-run\nskill sync — 1 skills on disk"))
      << r.out;
  EXPECT_NE(
      r.out.find("\n[3/3] cache-actions (dry-run)\nskill cache-actions — scanned 1 SKILL.md\n"),
      std::string::npos)
      << r.out;
  EXPECT_TRUE(
      r.out.ends_with("\n=== summary ===\n  validate: OK\n  sync:     OK\n  cache:    OK\n"))
      << r.out;

  // The front matter has no description, which is enough to fail validation.
  dir_.write("skills/bad/SKILL.md", "---\nname: bad\n---\n");
  r = orv({"skill", "audit"});
  EXPECT_EQ(r.code, 1);
  // The second step's heading follows the failure directly: a failed step does not end the audit.
  EXPECT_NE(r.out.find("\n  validate failed: 1 validation failure(s)\n\n[2/3] sync --dry-run\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(
      r.out.ends_with("\n=== summary ===\n  validate: FAIL\n  sync:     OK\n  cache:    OK\n"))
      << r.out;
  EXPECT_EQ(r.err, "Error: audit found issues — see report above\n");
}

TEST_F(SkillChecks, AuditWithoutASkillsFolderFailsAllThree) {
  const RunResult r = orv({"skill", "audit"});
  EXPECT_EQ(r.code, 1);
  const std::string missing = "skills directory not found: " + skills().string();
  // Each of the three steps meets the missing folder itself and reports it under its own wording,
  // and the summary still follows.
  EXPECT_EQ(r.out,
            "=== skill audit ===\n\n[1/3] validate --all\n  validate failed: " + missing +
                "\n\n[2/3] sync --dry-run\n  sync dry-run failed: " + missing +
                "\n\n[3/3] cache-actions (dry-run)\n  cache-actions failed: " + missing +
                "\n\n=== summary ===\n  validate: FAIL\n  sync:     FAIL\n  cache:    FAIL\n");
}

TEST_F(SkillChecks, CacheActionsApplyWritesOnceAndKeepsDeepThinking) {
  // The keys are written out of order on purpose, to show the sorting in the sidecar.
  dir_.write("skills/flow/SKILL.md",
             "---\nname: flow\n---\n<!-- AGENT_ACTIONS: {\"b\": 1, \"a\": [2]} -->\n");
  dir_.write("skills/deep/SKILL.md", "---\nname: deep-thinking\n---\n<!-- AGENT_ACTIONS: {} -->\n");
  RunResult r = orv({"skill", "cache-actions", "--apply"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Both files carry inline actions. The one named deep-thinking is on the preservation list, none
  // is cached yet and none is unparseable, so 2 - 1 leaves 1 to write.
  EXPECT_TRUE(
      r.out.starts_with("skill cache-actions — scanned 2 SKILL.md\n"
                        "  inline AGENT_ACTIONS found: 2\n"
                        "  already cached (sidecar exists):  0\n"
                        "  preservation list (skip by §0.1): 1\n"
                        "  unparseable inline JSON:          0\n"
                        "  → eligible to cache:              1\n"))
      << r.out;
  EXPECT_TRUE(r.out.ends_with("\nWrote 1 actions.json sidecar(s).\n")) << r.out;
  // The JSON is written anew rather than copied: "a" now comes before "b", the indent is two
  // spaces and a line end closes the file.
  EXPECT_EQ(read_file(skills() / "flow" / "actions.json"),
            "{\n  \"a\": [\n    2\n  ],\n  \"b\": 1\n}\n");
  EXPECT_FALSE(fs::exists(skills() / "deep" / "actions.json"));
  r = orv({"skill", "cache-actions", "--apply"});
  // The sidecar from the first run now counts as cached, so nothing is left to write.
  EXPECT_TRUE(r.out.ends_with("\nWrote 0 actions.json sidecar(s).\n")) << r.out;
}

// Builds a SKILL.md. The extra text lands inside the front matter, so each of its lines must end
// with a line end, or the closing "---" would be joined to the last one.
std::string skill_text(std::string_view name, std::string_view body, std::string_view extra = "") {
  return "---\nname: " + std::string(name) + "\ndescription: about " + std::string(name) + "\n" +
         std::string(extra) + "---\n" + std::string(body);
}

TEST_F(SkillChecks, ShowPreviewsAtMost400BytesWithoutSplittingACharacter) {
  // The limit is 400 bytes. A body of exactly 400 is shown whole and one of 401 is cut. In the
  // third, "é" takes two bytes in UTF-8, bytes 400 and 401 of 402, so a cut at 400 would split it
  // and the preview goes back to 399.
  const struct {
    std::string name;
    std::string body;
    std::size_t shown;
    bool truncated;
  } cases[] = {
      {"exact", std::string(400, 'a'), 400, false},
      {"over", std::string(401, 'b'), 400, true},
      {"straddle", std::string(399, 'c') + "é" + "d", 399, true},
  };
  for (const auto& c : cases)
    dir_.write("skills/" + c.name + "/SKILL.md", skill_text(c.name, c.body));
  for (const auto& c : cases) {
    const RunResult r = orv({"skill", "show", c.name});
    ASSERT_EQ(r.code, 0) << c.name << ": " << r.err;
    // The counts are part of the text searched for, so finding it checks them too, as in "399 of
    // 402 bytes" for the third case.
    const std::string header = "\n--- content preview (" + std::to_string(c.shown) + " of " +
                               std::to_string(c.body.size()) + " bytes) ---\n";
    const std::size_t at = r.out.find(header);
    ASSERT_NE(at, std::string::npos) << r.out;
    // Everything after the header is compared, so an uncut body must end the output with no line
    // end or note added.
    EXPECT_EQ(r.out.substr(at + header.size()),
              c.body.substr(0, c.shown) + (c.truncated ? "\n... (truncated)\n" : ""))
        << c.name;
    // These skills have no such metadata and no sidecar, and the lines for them must then be left
    // out rather than printed empty.
    EXPECT_EQ(r.out.find("Required:"), std::string::npos) << c.name;
    EXPECT_EQ(r.out.find("Platforms:"), std::string::npos) << c.name;
    EXPECT_EQ(r.out.find("actions.json:"), std::string::npos) << c.name;
  }
}

TEST_F(SkillChecks, ShowListsMetadataSupportingFilesAndTheSidecar) {
  const fs::path file = dir_.write(
      "skills/tools/SKILL.md", skill_text("tools", "body", "version: 2.1.0\nplatforms: [linux]\n"));
  dir_.write("skills/tools/references/one.md", "1");
  // Lies one folder deeper than the listing goes, so the expected count below is 2 and not 3.
  dir_.write("skills/tools/references/deeper/two.md", "2");
  dir_.write("skills/tools/scripts/run.sh", "3");
  dir_.write("skills/tools/actions.json", "{}");
  const RunResult r = orv({"skill", "show", "tools"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The comparison ends at the label, so the hash value itself is not fixed here.
  EXPECT_TRUE(r.out.starts_with(
      "# tools\nDescription: about tools\nVersion:     2.1.0\nFile:        " + file.string() +
      "\nHash:        "))
      << r.out;
  EXPECT_NE(r.out.find("\nPlatforms:   linux\n\nSupporting files (2):\n  - references/one.md\n  - "
                       "scripts/run.sh\n"
                       "\nactions.json: present (" +
                       (file.parent_path() / "actions.json").string() + ")\n"),
            std::string::npos)
      << r.out;

  const RunResult missing = orv({"skill", "show", "ghost"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(
      missing.err.starts_with("Error: could not load skill 'ghost': Skill 'ghost' not found"))
      << missing.err;
}

// Covers the folder and the three tables that refer to a skill, then a second uninstall of the
// same name.
TEST_F(SkillChecks, UninstallArchivesAndDropsRowsAndEmbeddings) {
  dir_.write("skills/installed/gone/SKILL.md", skill_text("gone", "body"));
  {
    // The inner block lets go of this handle before the binary opens the same database file.
    auto db = core();
    // The mapping names the skill in its tool_parameters; its keyword is not the bare name.
    exec(*db,
         "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority, tool_parameters) "
         "VALUES "
         "('curated gone', 'orv-core', 'qc_load_skill', 85, '{\"skill_name\":\"gone\"}');"
         "INSERT INTO skills_registry (name, file_path) VALUES ('gone', 'installed/gone/SKILL.md');"
         "INSERT INTO skill_embeddings (skill_name, source_type, source_text, embedding) "
         "VALUES ('gone', 'description', 'd', x'00')");
  }
  RunResult r = orv({"skill", "uninstall", "gone"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The "installed" level is not kept: the skill's folder lies directly under disabled-skills.
  const fs::path archived = dir_.path() / "archive" / "disabled-skills" / "gone";
  // One mapping is pruned. The 2 is the registry row and the embedding row added together.
  EXPECT_EQ(r.out, "Moved " + (skills() / "installed" / "gone").string() + " → " +
                       archived.string() +
                       "\nPruned 1 intent_mappings row(s) for 'gone' (all priorities).\n"
                       "Removed 2 registry/embedding row(s) for 'gone'.\n");
  EXPECT_TRUE(fs::is_regular_file(archived / "SKILL.md"));
  auto db = core();
  // Counts cannot be negative, so a sum of 0 means that each of the three tables has lost its row.
  EXPECT_EQ(one(*db,
                "SELECT (SELECT COUNT(*) FROM intent_mappings WHERE keyword = 'curated gone') + "
                "(SELECT COUNT(*) FROM skills_registry WHERE name = 'gone') + "
                "(SELECT COUNT(*) FROM skill_embeddings WHERE skill_name = 'gone')"),
            "0");
  // The archived copy does not count as a skill, so a repeated uninstall fails.
  r = orv({"skill", "uninstall", "gone"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: skill 'gone' not found\n");
}

}  // namespace
}  // namespace orv::testing
