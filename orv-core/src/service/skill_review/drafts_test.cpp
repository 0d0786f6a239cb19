// The drafts listing and auto-promote on a real core file, with skill
// folders in a temporary place for verification to read: the listing's
// order and hints, curriculum-born drafts left to the person, a failing
// draft skipped between two that pass, and a dry run that writes nothing.
#include "skill_review/drafts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory/embed_seams.h"
#include "support/core_db.h"
#include "support/scoped_env.h"
#include "support/scripted_embedder.h"
#include "support/sql_fixture.h"

namespace orv::skill_proposer {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;
using Strings = std::vector<std::string>;

// One language-model step: needs no catalogue and verifies clean.
constexpr std::string_view kCleanActions =
    R"({"stopping_points":[{"id":"s1","options":{"1":{"label":"go","steps":[{"prompt":"Summarise it"}]}}}]})";
// A step on a server the catalogue does not have.
constexpr std::string_view kBrokenActions =
    R"({"stopping_points":[{"id":"s1","options":{"1":{"label":"go","steps":[{"server":"nowhere","tool":"x"}]}}}]})";

// Gives each case a fresh core file with no routes, then lets it plant skills with add, run the
// listing or the auto-promote through drafts or auto_run, and compare the captured text and the
// rows from states. The database db_ and the folder dir_ come from CoreDbTest.
class Drafts : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp returns only from that function; the wrapper stops
    // this one too, before db_ is used.
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    // The fresh file's seeded routes are not part of these cases.
    exec(*db_, "DELETE FROM intent_mappings");
    // Set before any test body runs, so that each verify_skill call in these cases sees the same
    // settings.
    env_.set("ORV_SKILL_PROPOSER_NO_LLM", "1");
    env_.set("ORV_SKILL_VERIFY_LIVE", nullptr);
    orv::testing::use_no_embedding_model();
  }
  // The embedder is switched by free functions and not held by the fixture, so it is put back
  // here; otherwise later tests in the same process would inherit the choice made in SetUp.
  void TearDown() override { orv::testing::reset_embedder(); }

  // A registry row; `actions` (when given) goes beside its SKILL.md.
  void add(std::string_view name, std::string_view origin, std::string_view state, std::string_view verify,
           std::string_view provenance = "NULL", std::string_view actions = "",
           std::string_view description = "") {
    // The folder and its SKILL.md are written for every row, so file_path points at a real file
    // even when no actions are given.
    const std::string folder = "skills/autonomous/" + std::string(name);
    const auto file =
        dir_.write(folder + "/SKILL.md", "---\nname: " + std::string(name) + "\ntrigger_phrases: []\n---\n");
    if (!actions.empty()) dir_.write(folder + "/actions.json", actions);
    // State, origin, verify and provenance are pasted in as SQL expressions: text brings its own
    // quotes, as in "'draft'", and NULL stays bare. Name and description are quoted here, so they
    // must not hold a single quote. Each row starts inactive, which lets a later is_active of 1
    // show a promotion.
    exec(*db_, "INSERT INTO skills_registry (name, description, file_path, lifecycle_state, origin, "
               "verify_status, provenance, is_active) VALUES ('" +
                   std::string(name) + "', '" + std::string(description) + "', '" + file.string() + "', " +
                   std::string(state) + ", " + std::string(origin) + ", " + std::string(verify) + ", " +
                   std::string(provenance) + ", 0)");
  }
  // EXPECT is used because gtest's ASSERT macros need a function returning void.
  std::string drafts() {
    std::string out;
    EXPECT_TRUE(print_drafts(*db_, skills_registry::buffer_sink(out)));
    return out;
  }
  // Clearing first means out_ holds the text of the latest run alone. The status is returned so
  // that the case can print out_ when it fails.
  Status auto_run(bool dry_run) {
    out_.clear();
    return auto_promote(*db_, dry_run, skills_registry::buffer_sink(out_));
  }
  // In SQL, joining text with NULL gives NULL for the whole row, hence the ifnull around
  // verify_status. Sorting by name keeps the expected lists independent of insertion order.
  Strings states() {
    return texts(*db_, "SELECT name || '|' || lifecycle_state || '|' || is_active || '|' || "
                       "ifnull(verify_status, 'NULL') FROM skills_registry ORDER BY name");
  }

  orv::testing::EnvGuard env_;
  std::string out_;
};

TEST_F(Drafts, TheListingShowsEachDraftWithItsNextStep) {
  EXPECT_EQ(drafts(),
            "No skills awaiting review. (Autonomous proposals appear here as inert drafts; none pending.)\n");
  // Inserted in an order unlike the expected one, so the listing cannot pass by echoing insertion:
  // the candidate gamma comes first, then the drafts alpha, beta and zeta.
  add("zeta", "'human'", "'draft'", "NULL", "NULL", "", "Hand made");
  add("beta", "'autonomous'", "'draft'", "'fail'");
  add("alpha", "'autonomous'", "'draft'", "'pass'", "'{\"curriculum\": true}'");
  // Two spaces before `true`: curriculum_born does not match this spelling, so gamma appears
  // without the tag, while alpha with one space has it.
  add("gamma", "'autonomous'", "'candidate'", "'pass'", "'{\"curriculum\":  true}'");
  // Already trusted, so it is not awaiting review: five rows are planted and the header counts
  // four.
  add("live", "'autonomous'", "'trusted'", "'pass'");
  EXPECT_EQ(drafts(),
            "🧪 Skills awaiting review (4):\n"
            "   (inert — they do NOT route until you promote them)\n"
            "\n"
            "  • gamma  (autonomous/candidate, verify: pass)\n"
            "      → ready: `orv-core skill promote gamma`  (or `skill show gamma` to inspect)\n"
            "  • alpha  (autonomous/draft, verify: pass) [curriculum-born — human promotion required]\n"
            "      → ready: `orv-core skill promote alpha`  (or `skill show alpha` to inspect)\n"
            "  • beta  (autonomous/draft, verify: fail)\n"
            "      → failed verify: `orv-core skill verify beta` for details, or `skill deprecate beta`\n"
            "  • zeta  (human/draft, verify: not verified)\n"
            "      Hand made\n"
            "      → next: `orv-core skill verify zeta`\n"
            "\n"
            "Inspect any with `orv-core skill show <name>`. Promote to make it routable; deprecate to discard.\n");
}

TEST_F(Drafts, ACurriculumBornDraftIsLeftToThePerson) {
  EXPECT_TRUE(auto_run(false));
  EXPECT_EQ(out_, "No autonomous drafts awaiting auto-promotion.\n");
  // Stored as passed and given clean actions, so the provenance alone is what holds this draft
  // back.
  add("practice", "'autonomous'", "'draft'", "'pass'", "'{\"curriculum\":true,\"gap\":\"x\"}'",
      kCleanActions);
  ASSERT_TRUE(auto_run(false)) << out_;
  EXPECT_EQ(out_,
            "  ⤬ 'practice' is curriculum-born — requires human promotion (not auto-promoted).\n"
            "0/1 autonomous draft(s) auto-promoted.\n");
  EXPECT_EQ(states(), (Strings{"practice|draft|0|pass"}));
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM skill_audit_log"), "0");
}

// Of the five skills only the three autonomous drafts are taken up, hence the total of 3. The
// candidate and the human draft keep a NULL status, which shows they were not even verified.
TEST_F(Drafts, AFailingDraftIsSkippedAndTheNextStillPromoted) {
  add("a-first", "'autonomous'", "'draft'", "NULL", "NULL", kCleanActions);
  // Starts with a stored "pass" that its actions no longer earn. The new verification turns it
  // into "fail", so an old result is not enough to be promoted.
  add("b-broken", "'autonomous'", "'draft'", "'pass'", "NULL", kBrokenActions);
  add("c-third", "'autonomous'", "'draft'", "NULL", "NULL", kCleanActions);
  add("d-candidate", "'autonomous'", "'candidate'", "NULL", "NULL", kCleanActions);
  add("e-human", "'human'", "'draft'", "NULL", "NULL", kCleanActions);
  ASSERT_TRUE(auto_run(false)) << out_;
  EXPECT_TRUE(out_.starts_with("── auto-promote 'a-first' ──\n✅ verify PASS — 'a-first'")) << out_;
  // The positions are compared as a chain to prove the order of the report. npos is the largest
  // size_t, so a missing middle text breaks the next comparison, but a missing last one would
  // satisfy `third < promoted`; that is why promoted is also checked against npos.
  const std::size_t broken = out_.find("── auto-promote 'b-broken' ──\n❌ verify FAIL — 'b-broken':\n   - ");
  const std::size_t skipped = out_.find("   ↳ skipped 'b-broken' — verify did not pass (stays a draft).\n");
  const std::size_t third = out_.find("── auto-promote 'c-third' ──\n");
  const std::size_t promoted = out_.find("✅ Promoted 'c-third' → trusted");
  EXPECT_NE(broken, std::string::npos) << out_;
  EXPECT_LT(broken, skipped);
  EXPECT_LT(skipped, third);
  EXPECT_LT(third, promoted);
  EXPECT_NE(promoted, std::string::npos) << out_;
  EXPECT_TRUE(out_.ends_with("\n2/3 autonomous draft(s) auto-promoted.\n")) << out_;
  EXPECT_EQ(states(), (Strings{"a-first|trusted|1|pass", "b-broken|draft|0|fail", "c-third|trusted|1|pass",
                               "d-candidate|candidate|0|NULL", "e-human|draft|0|NULL"}));
  // The filter keeps audit rows with other reasons out of the comparison, and ordering by id gives
  // the order in which the promotions were written.
  EXPECT_EQ(texts(*db_, "SELECT skill_name || '|' || actor || '|' || reason FROM skill_audit_log "
                        "WHERE reason = 'promote' ORDER BY id"),
            (Strings{"a-first|auto-promote|promote", "c-third|auto-promote|promote"}));
}

TEST_F(Drafts, ADryRunOnlySaysWhatItWouldDo) {
  add("a-first", "'autonomous'", "'draft'", "NULL", "NULL", kCleanActions);
  add("b-practice", "'autonomous'", "'draft'", "'pass'", "'{\"curriculum\":true}'", kCleanActions);
  ASSERT_TRUE(auto_run(true));
  // Pins how the stored status is shown: None for NULL, and Some("pass") with quotes for a value.
  EXPECT_EQ(out_,
            "  would verify+promote draft 'a-first' (current verify_status: None)\n"
            "  would verify+promote draft 'b-practice' (current verify_status: Some(\"pass\"))\n");
  // The NULL of a-first is the telling part: its actions verify clean, so a real verification
  // would have left "pass" here.
  EXPECT_EQ(states(), (Strings{"a-first|draft|0|NULL", "b-practice|draft|0|pass"}));
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM skill_audit_log"), "0");
  // SetUp emptied this table, so zero means that the run added no route.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM intent_mappings"), "0");
}

}  // namespace
}  // namespace orv::skill_proposer
