// `skill promote` through the built binary in a temporary project: a
// refusal exits 1 with its line and "Error: ", and a promotion without an
// embedding model still succeeds, routes the person's phrase and records
// the given actor.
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

// Drives `skill promote` as a child process and checks its exit code, its two output streams and
// the rows it leaves in the project's database. SetUp lets the binary create the database and then
// opens a second handle on the same file. Through that handle each test plants one draft with a
// chosen verify status, and later reads what the child wrote.
class SkillPromote : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first run makes the core file; the draft goes in afterwards.
    ASSERT_EQ(orv({"skill", "drafts"}).code, 0);
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
  }
  RunResult orv(std::vector<std::string> args) {
    RunOptions options = in_project(dir_.path());
    // The model cache folder is one no test creates and the hub endpoint is a loopback address, so
    // a run finds no cached model in this project and does not reach a public hub.
    options.env.emplace_back("ORV_SKILL_PROPOSER_NO_LLM", "1");
    options.env.emplace_back("ORV_MODEL_CACHE_DIR", (dir_.path() / "no-models").string());
    options.env.emplace_back("ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9");
    return run_orv(args, options);
  }
  // `verify` is pasted into the statement as SQL, so the caller supplies the quotes: `NULL` stores
  // a null, `'pass'` stores the text.
  void add_draft(std::string_view verify) {
    const auto file = dir_.write("skills/autonomous/auto-daily-news-1a2b/SKILL.md",
                                 "---\nname: auto-daily-news-1a2b\ntrigger_phrases: []\n---\n");
    exec(*db_, "INSERT INTO skills_registry (name, description, file_path, lifecycle_state, origin, "
               "verify_status, is_active) VALUES ('auto-daily-news-1a2b', 'Gathers the news', '" +
                   file.string() + "', 'draft', 'autonomous', " + std::string(verify) + ", 0)");
  }
  TempDir dir_;
  db::DatabasePtr db_;
};

TEST_F(SkillPromote, AnUnverifiedDraftIsRefused) {
  add_draft("NULL");
  const RunResult r = orv({"skill", "promote", "auto-daily-news-1a2b"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "❌ Cannot promote 'auto-daily-news-1a2b': verify_status is None, must be \"pass\". Run `orv-core "
            "skill verify auto-daily-news-1a2b` first.\n");
  EXPECT_EQ(r.err, "Error: cannot promote 'auto-daily-news-1a2b': verify_status is None, must be \"pass\"\n");
  EXPECT_EQ(one(*db_, "SELECT lifecycle_state FROM skills_registry"), "draft");
}

TEST_F(SkillPromote, AVerifiedDraftIsPromotedWithoutAModel) {
  add_draft("'pass'");
  const RunResult r = orv({"skill", "promote", "auto-daily-news-1a2b", "--actor", "user:text", "--trigger",
                           "Call It Daily Rundown"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Only the start of this line is compared; the reason after the colon is left open, and the
  // check below picks up again at the end of that output.
  EXPECT_TRUE(r.out.starts_with("   (embedding skipped: ")) << r.out;
  EXPECT_TRUE(r.out.ends_with(
      "\n✅ Promoted 'auto-daily-news-1a2b' → trusted (is_active=1). It can now be loaded/routed.\n"
      "   keyword triggers registered: daily news\n"
      "   named: \"call it daily rundown\"\n"
      "TRIGGERS: call it daily rundown|daily news\n"))
      << r.out;
  // The phrase given as "Call It Daily Rundown" is stored in lower case with priority 60, above
  // the 40 of "daily news". The draft's `trigger_phrases` list is empty, so "daily news" cannot
  // come from there.
  EXPECT_EQ(texts(*db_, "SELECT keyword || '|' || priority FROM intent_mappings WHERE tool_parameters "
                        "LIKE '%auto-daily-news-1a2b%' ORDER BY keyword"),
            (std::vector<std::string>{"call it daily rundown|60", "daily news|40"}));
  // One promotion writes two audit rows, the promotion first and the naming second, and both carry
  // the value of `--actor`.
  EXPECT_EQ(texts(*db_, "SELECT actor || '|' || reason FROM skill_audit_log ORDER BY id"),
            (std::vector<std::string>{"user:text|promote", "user:text|named by the person"}));
}

}  // namespace
}  // namespace orv::testing
