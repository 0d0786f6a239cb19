// The trigger phrase list, the guarded trigger write and the trigger sync
// over real skill folders and a real orv-core.db.
#include "skill_commands/trigger_sync.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"

namespace orv::skill_commands {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

TEST(TriggerPhraseList, KeepsTrimmedStringsOfTwoBytesOrMore) {
  const std::vector<std::optional<std::string>> items{
      "  weekly report \t", "", "a", "--", "TODO", "todo", std::nullopt, " é ", "--x", "\u00a0ok\u00a0"};
  EXPECT_EQ(trigger_phrase_list(items),
            (std::vector<std::string>{"weekly report", "todo", "é", "--x", "ok"}));
  EXPECT_TRUE(trigger_phrase_list({}).empty());
  const std::vector<std::optional<std::string>> twice{"Same", "Same"};
  EXPECT_EQ(trigger_phrase_list(twice), (std::vector<std::string>{"Same", "Same"}));
}

// Each test gets a skills folder and an emptied trigger table, so the rows it expects are exactly
// those it set up or the sync wrote.
class TriggerSync : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    // Rows the base fixture may have put there would upset the row counts and the full-table
    // comparisons.
    exec(*db_, "DELETE FROM intent_mappings");
    std::filesystem::create_directories(root());
  }
  std::filesystem::path root() const { return dir_.path() / "skills"; }
  // `front` has to end with a line break, or the closing "---" would not stand on a line of its
  // own.
  void skill(const std::string& folder, const std::string& front) const {
    dir_.write(std::filesystem::path("skills") / folder / "SKILL.md", "---\n" + front + "---\nbody\n");
  }
  // The values are pasted into the SQL, so none may hold a single quote.
  void row(const std::string& keyword, const std::string& tool, int priority, const std::string& params) {
    exec(*db_, "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority, tool_parameters) "
               "VALUES ('" + keyword + "', 'orv-core', '" + tool + "', " + std::to_string(priority) + ", '" +
               params + "')");
  }
  // EXPECT rather than ASSERT, as ASSERT cannot be used in a function that returns a value. On
  // failure the text written so far still comes back.
  std::string sync(bool dry_run) {
    std::string out;
    const Status done = sync_triggers(*db_, root(), dry_run, buffer_sink(out));
    EXPECT_TRUE(done) << done.error().chain();
    return out;
  }
  // One text per row makes whole-table comparisons short. COALESCE is needed because || with a
  // NULL makes the whole text NULL.
  std::vector<std::string> rows() {
    return texts(*db_, "SELECT keyword || '|' || tool_name || '|' || priority || '|' || "
                       "COALESCE(tool_parameters, 'NULL') FROM intent_mappings ORDER BY keyword");
  }
};

// Four outcomes in one run: "weekly report" moves from beta to alpha, "Spaced Out" and "beta only"
// are new, "gone phrase" has lost its skill, and "x" is too short to count. Beta's file is written
// first, so creation order cannot be what makes alpha win.
TEST_F(TriggerSync, AlphabeticallyFirstSkillKeepsACollidingPhraseAndReclaimsIt) {
  skill("b", "name: beta\ntrigger_phrases: [weekly report, beta only]\n");
  skill("a", "name: alpha\ntrigger_phrases:\n  - weekly report\n  - '  Spaced Out '\n  - x\n");
  row("weekly report", "qc_load_skill", 40, R"({"skill_name":"beta"})");
  row("gone phrase", "qc_load_skill", 40, R"({"skill_name":"retired"})");

  const std::string report =
      "skill sync — 2 skills on disk, 2 auto rows in DB\n"
      "  → 2 insert(s) at priority 40 (new triggers)\n"
      "  → 1 reclaim(s) (keyword now owned by a different skill)\n"
      "  → 1 delete(s) (orphan auto rows; skill no longer on disk)\n"
      "\n"
      "⚠ 1 trigger-phrase collision(s) — alphabetically-first skill wins:\n"
      "  - 'weekly report': owned by 'alpha', also claimed by 'beta'\n";
  const std::vector<std::string> before = rows();
  EXPECT_EQ(sync(true), report +
                            "\nWould delete:\n  - gone phrase\n"
                            "\nWould reclaim:\n  - 'weekly report' → alpha\n"
                            "\n[dry-run] no changes written.\n");
  // The dry run must leave the table as it was, though it reports the same plan as the real run
  // below.
  EXPECT_EQ(rows(), before);

  EXPECT_EQ(sync(false), report + "\nApplied: 2 inserted, 1 reclaimed, 1 deleted.\n");
  // Upper case sorts before lower case here, so "Spaced Out" comes first.
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        R"(Spaced Out|qc_load_skill|40|{"skill_name":"alpha"})",
                        R"(beta only|qc_load_skill|40|{"skill_name":"beta"})",
                        R"(weekly report|qc_load_skill|40|{"skill_name":"alpha"})",
                    }));
  // Nothing left to do, and the collision is still told.
  EXPECT_EQ(sync(false),
            "skill sync — 2 skills on disk, 3 auto rows in DB\n"
            "  → 0 insert(s) at priority 40 (new triggers)\n"
            "  → 0 reclaim(s) (keyword now owned by a different skill)\n"
            "  → 0 delete(s) (orphan auto rows; skill no longer on disk)\n"
            "\n"
            "⚠ 1 trigger-phrase collision(s) — alphabetically-first skill wins:\n"
            "  - 'weekly report': owned by 'alpha', also claimed by 'beta'\n"
            "\nApplied: 0 inserted, 0 reclaimed, 0 deleted.\n");
}

// Priority 80 is the lowest that is no longer automatic, and the mail route is off limits despite
// its low 10. None of the three rows counts as an auto row, hence the 0 in the report.
TEST_F(TriggerSync, RoutesItDoesNotOwnStayUntouchedAndAreCountedAsKept) {
  skill("a", "name: alpha\ntrigger_phrases: [curated, other tool, fresh]\n");
  row("curated", "qc_load_skill", 80, R"({"skill_name":"someone"})");
  row("other tool", "search_mail", 10, "{}");
  // Its skill is gone, yet the row stays because of its priority. No skill lists the keyword, so
  // it is not among the 2 kept.
  row("curated gone", "qc_load_skill", 95, R"({"skill_name":"retired"})");
  const std::vector<std::string> untouched{
      R"(curated|qc_load_skill|80|{"skill_name":"someone"})",
      R"(curated gone|qc_load_skill|95|{"skill_name":"retired"})",
      "other tool|search_mail|10|{}",
  };
  const std::string report =
      "skill sync — 1 skills on disk, 0 auto rows in DB\n"
      "  → 1 insert(s) at priority 40 (new triggers)\n"
      "  → 0 reclaim(s) (keyword now owned by a different skill)\n"
      "  → 0 delete(s) (orphan auto rows; skill no longer on disk)\n"
      "  → 2 kept (keyword already routes elsewhere)\n";
  EXPECT_EQ(sync(true), report + "\n[dry-run] no changes written.\n");
  EXPECT_EQ(sync(false), report + "\nApplied: 1 inserted, 0 reclaimed, 0 deleted.\n");
  std::vector<std::string> after = untouched;
  // "fresh" sorts between "curated gone" and "other tool", which is index 2.
  after.insert(after.begin() + 2, R"(fresh|qc_load_skill|40|{"skill_name":"alpha"})");
  EXPECT_EQ(rows(), after);
}

// A row that names no skill is an orphan, but its keyword is listed by alpha, so it is deleted and
// then reclaimed: 2 deletes, 2 reclaims and no insert. This fails if apply deletes last.
TEST_F(TriggerSync, UnreadableParametersAreDeletedAndWrittenAnewInOneRun) {
  row("broken", "qc_load_skill", 40, "not json");
  row("no name", "qc_load_skill", 40, R"({"other":1})");
  // Already alpha's row, so it is left alone and keeps 55 instead of going back to 40.
  row("reweighted", "qc_load_skill", 55, R"({"skill_name":"alpha"})");
  skill("c", "name: alpha\ntrigger_phrases: [broken, no name, reweighted]\n");
  const std::string out = sync(false);
  EXPECT_NE(out.find("  → 2 reclaim(s)"), std::string::npos) << out;
  EXPECT_NE(out.find("  → 2 delete(s)"), std::string::npos) << out;
  EXPECT_NE(out.find("Applied: 0 inserted, 2 reclaimed, 2 deleted."), std::string::npos) << out;
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        R"(broken|qc_load_skill|40|{"skill_name":"alpha"})",
                        R"(no name|qc_load_skill|40|{"skill_name":"alpha"})",
                        R"(reweighted|qc_load_skill|55|{"skill_name":"alpha"})",
                    }));
}

// Two names count, alpha and twin. The blank name and the number 12 are the 2 skipped; the
// unclosed YAML and the file without front matter do not load and are in neither count.
TEST_F(TriggerSync, WhichFilesCountAndWhichAreSkipped) {
  // The repeated "same" collides with itself, the custom tag still leaves a string, and 42 is
  // dropped as it is not one.
  skill("a", "name: alpha\ntrigger_phrases: [same, same, !custom tagged phrase, 42]\n");
  skill("z/.fork-base", "name: baseline\ntrigger_phrases: [from baseline]\n");
  skill("blank", "name: '   '\ntrigger_phrases: [blank name]\n");
  skill("number", "name: 12\n");
  skill("broken", "name: [unclosed\n");
  dir_.write("skills/nofront/SKILL.md", "no front matter\n");
  // Two files of one name: the later path supplies the phrases.
  skill("m1", "name: twin\ntrigger_phrases: [first]\n");
  skill("m2", "name: twin\ntrigger_phrases: [second]\n");
  const std::string out = sync(false);
  // Compares only the part ahead of the insert line, where both counts stand. The 3 inserts are
  // "same", "tagged phrase" and "second".
  EXPECT_EQ(out.substr(0, out.find("  → 3 insert")),
            "skill sync — 2 skills on disk, 0 auto rows in DB\n"
            "  (skipped 2 SKILL.md without a 'name' field)\n");
  EXPECT_NE(out.find("  - 'same': owned by 'alpha', also claimed by 'alpha'\n"), std::string::npos) << out;
  EXPECT_EQ(texts(*db_, "SELECT keyword FROM intent_mappings ORDER BY keyword"),
            (std::vector<std::string>{"same", "second", "tagged phrase"}));
}

// 79 is the highest automatic priority, so both rows are listed. Being a dry run, it leaves both
// in the table.
TEST_F(TriggerSync, NoSkillFilesMakesEveryAutomaticRowAnOrphan) {
  row("one", "qc_load_skill", 40, R"({"skill_name":"a"})");
  row("two", "qc_load_skill", 79, R"({"skill_name":"b"})");
  const std::string out = sync(true);
  EXPECT_NE(out.find("\nWould delete:\n  - one\n  - two\n"), std::string::npos) << out;
  EXPECT_EQ(rows().size(), 2u);
}

TEST_F(TriggerSync, AMissingSkillsFolderFails) {
  std::filesystem::remove_all(root());
  std::string out;
  const Status done = sync_triggers(*db_, root(), false, buffer_sink(out));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "skills directory not found: " + root().string());
  // The folder is checked before the report is built, so nothing reaches the sink.
  EXPECT_EQ(out, "");
}

// Uses the default claim, under which the automatic row of skill "old" may be replaced. 79 and 80
// test the border from both sides, and a NULL priority counts as not automatic.
TEST_F(TriggerSync, RegisterWritesOnlyFreeOrAutomaticKeywords) {
  row("auto", "qc_load_skill", 79, R"({"skill_name":"old"})");
  row("curated", "qc_load_skill", 80, R"({"skill_name":"old"})");
  row("elsewhere", "search_mail", 5, "{}");
  exec(*db_, "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES "
             "('no priority', 'orv-core', 'qc_load_skill', NULL)");
  struct Case {
    const char* keyword;
    bool writes;
  };
  for (const Case c : {Case{"free", true}, Case{"auto", true}, Case{"curated", false},
                       Case{"elsewhere", false}, Case{"no priority", false}}) {
    // The quotes in the skill name check that the stored parameters are escaped JSON.
    auto wrote = register_skill_trigger(*db_, c.keyword, "new \"one\"", 60);
    ASSERT_TRUE(wrote) << wrote.error().chain();
    EXPECT_EQ(*wrote, c.writes) << c.keyword;
    const std::string params = one(*db_, std::string("SELECT COALESCE(tool_parameters, 'NULL') FROM "
                                                     "intent_mappings WHERE keyword = '") + c.keyword + "'");
    // Holds in both directions: a written row must have the new parameters, a refused one must
    // not.
    EXPECT_EQ(params == R"({"skill_name":"new \"one\""})", c.writes) << c.keyword << " " << params;
  }
  // The priority passed in is stored, not the 40 the sync uses.
  EXPECT_EQ(one(*db_, "SELECT server_name || '|' || priority FROM intent_mappings WHERE keyword = 'free'"),
            "orv-core|60");
}

}  // namespace
}  // namespace orv::skill_commands
