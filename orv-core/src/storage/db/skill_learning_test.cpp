// Skill-learning records on a real core file: metrics, learned drafts and
// their order, the practice queue, embedding currency, and the outcomes of
// automatic routings counted by exact keyword.
#include "db/skill_learning.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::db {
namespace {

using orv::testing::exec;

// Opens a new database in a temporary directory for each test, fills the tables with raw SQL and
// compares what the read methods return with literal records. Writing by SQL lets a test store
// what the reads must default or reject, such as NULL counters, text in a number column or
// malformed JSON. Rows that should be left out stand beside those that should be found, so a
// dropped condition changes the result.
class SkillLearning : public ::testing::Test {
 protected:
  void SetUp() override {
    // The opened file already has its tables, so the tests can insert at once.
    auto opened = Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
  }

  // Declared before db_ because members are destroyed in reverse order: the fixture lets go of the
  // database before the directory object goes away.
  orv::testing::TempDir dir_;
  DatabasePtr db_;
};

TEST_F(SkillLearning, MetricsReadStrictlyWithAnOptionalRate) {
  // 'whole' is given an integer rate and must read as 1.0. 'broken' has a NULL counter and 'wordy'
  // a text rate, and both must fail instead of reading as zero.
  exec(*db_, R"sql(
    INSERT INTO skill_metrics (skill_name, invocations, successes, failures, rolling_success_rate) VALUES
      ('fresh', 3, 2, 1, NULL), ('whole', 4, 4, 0, 1), ('part', 10, 7, 3, 0.7),
      ('broken', NULL, 0, 0, NULL), ('wordy', 1, 1, 0, 'high');
  )sql");
  // An unknown skill is a successful call with an empty optional, unlike the failed Result that
  // 'broken' gives below.
  EXPECT_EQ(db_->skill_metrics("none").value(), std::nullopt);
  EXPECT_EQ(db_->skill_metrics("fresh").value(), (SkillMetrics{3, 2, 1, std::nullopt}));
  EXPECT_EQ(db_->skill_metrics("whole").value(), (SkillMetrics{4, 4, 0, 1.0}));
  EXPECT_EQ(db_->skill_metrics("part").value(), (SkillMetrics{10, 7, 3, 0.7}));
  EXPECT_FALSE(db_->skill_metrics("broken"));
  auto wordy = db_->skill_metrics("wordy");
  ASSERT_FALSE(wordy);
  // The index counts from zero, so the rate, fourth in the SELECT list, is reported as 3.
  EXPECT_EQ(wordy.error().message(),
            "Invalid column type Text at index: 3, name: rolling_success_rate");
}

TEST_F(SkillLearning, LearnedSkillsByStateAndTheDraftListsOrder) {
  // The rows mix both origins with four lifecycle states. 'gone' is also switched off, yet it must
  // appear among the autonomous names because these reads don't look at is_active.
  exec(*db_, R"sql(
    INSERT INTO skills_registry (name, description, file_path, origin, lifecycle_state, verify_status, provenance,
                                 is_active) VALUES
      ('zeta', 'z', 'z.md', 'autonomous', 'draft', 'pass', '{"trigger":"x"}', 1),
      ('alpha', NULL, 'a.md', 'autonomous', 'draft', NULL, NULL, 1),
      ('mid', 'm', 'm.md', 'autonomous', 'candidate', 'fail', NULL, 1),
      ('kept', 'k', 'k.md', 'autonomous', 'trusted', 'pass', NULL, 1),
      ('gone', 'g', 'g.md', 'autonomous', 'deprecated', NULL, NULL, 0),
      ('hand', 'h', 'h.md', 'human', 'draft', NULL, NULL, 1),
      ('handc', 'hc', 'hc.md', 'human', 'candidate', NULL, NULL, 1),
      ('plain', 'p', 'p.md', 'human', 'trusted', NULL, NULL, 1);
  )sql");
  EXPECT_EQ(db_->autonomous_draft_names().value(), (std::vector<std::string>{"alpha", "zeta"}));
  EXPECT_EQ(db_->autonomous_skill_names().value(),
            (std::set<std::string>{"alpha", "gone", "kept", "mid", "zeta"}));
  // The order follows origin, then state, then name: 'mid' comes first because 'candidate' sorts
  // before 'draft', and both human rows come last. The NULL description of 'alpha' reads as an
  // empty text.
  EXPECT_EQ(db_->list_skill_drafts().value(),
            (std::vector<SkillDraftRow>{
                {"mid", "m", "autonomous", "candidate", "fail", std::nullopt},
                {"alpha", "", "autonomous", "draft", std::nullopt, std::nullopt},
                {"zeta", "z", "autonomous", "draft", "pass", "{\"trigger\":\"x\"}"},
                {"handc", "hc", "human", "candidate", std::nullopt, std::nullopt},
                {"hand", "h", "human", "draft", std::nullopt, std::nullopt},
            }));
}

TEST_F(SkillLearning, PendingPracticeComesOldestFirstAndGapsLargestFirst) {
  // The rows that are not pending have sizes 9, 8 and 7, larger than those of the pending ones, so
  // without the status filter they would lead the gap list.
  exec(*db_, R"sql(
    INSERT INTO skill_practice_queue (id, gap_hash, gap_label, practice_prompt, source_size, status) VALUES
      (1, 'h1', 'done one', 'p1', 9, 'done'),
      (2, 'h2', 'three a', 'p2', 3, 'pending'),
      (3, 'h3', 'five', 'p3', 5, 'pending'),
      (4, 'h4', 'queued', 'p4', 8, 'enqueued'),
      (5, 'h5', 'three b', 'p5', 3, 'pending'),
      (6, 'h6', 'skip', 'p6', 7, 'skipped'),
      (7, 'h7', 'one', 'p7', 1, 'pending'),
      (8, 'h8', 'also one', 'p8', 1, 'pending');
  )sql");
  // Row 1 is the oldest but done, so a limit of 2 takes rows 2 and 3.
  EXPECT_EQ(db_->pending_practice_items(2).value(),
            (std::vector<PracticeItem>{{2, "three a", "p2"}, {3, "five", "p3"}}));
  EXPECT_EQ(db_->pending_practice_items(0).value(), std::vector<PracticeItem>{});
  EXPECT_EQ(db_->pending_practice_items(5).value().size(), 5u);
  // This is the largest unsigned 64-bit value, which doesn't fit SQLite's signed integers and must
  // still return all five pending rows.
  EXPECT_EQ(db_->pending_practice_items(18446744073709551615u).value().size(), 5u);
  // Ties go by id and not by label: 'one' has id 7 and precedes 'also one' with id 8, though the
  // alphabet would swap them.
  EXPECT_EQ(db_->pending_practice_gaps().value(),
            (std::vector<PracticeGap>{
                {"five", 5}, {"three a", 3}, {"three b", 3}, {"one", 1}, {"also one", 1}}));
}

TEST_F(SkillLearning, AnEmbeddingCountsOnlyWithTheCurrentHash) {
  // 'new' has a row for each of two hashes, so the older row must not hide the newer. 'old' has
  // one row with a hash and one with NULL.
  exec(*db_, R"sql(
    INSERT INTO skill_embeddings (skill_name, source_type, source_text, embedding, content_hash) VALUES
      ('old', 'description', 'x', X'00', 'h-old'), ('old', 'title', 'x', X'00', NULL),
      ('new', 'description', 'x', X'00', 'h-old'), ('new', 'description', 'x', X'00', 'h-new');
  )sql");
  const struct {
    const char* skill;
    const char* hash;
    bool has;
  } cases[] = {
      {"old", "h-new", false}, {"old", "h-old", true},   {"new", "h-new", true},
      {"old", "", false},      {"none", "h-new", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(db_->has_skill_embedding(c.skill, c.hash).value(), c.has) << c.skill << c.hash;
}

TEST_F(SkillLearning, RouteOutcomesCountRowsHoldingAKeywordExactly) {
  // The three oddly shaped values (no JSON, a bare object, an array without objects) are
  // auto-routed with a successful outcome, so counting one by mistake would raise both fired and
  // succeeded. 'skipped' belongs to neither outcome list.
  exec(*db_, R"sql(
    INSERT INTO signal_log (prompt_excerpt, scan_window, matched_keywords, max_confidence, fired_signal, auto_routed,
                            brain_loader_outcome) VALUES
      ('p', 'w', '[{"keyword":"deploy app","server_name":"s","tool_name":"t","confidence":90,"word_count":2,"priority":50}]', 90, 1, 1, 'cache_hit'),
      ('p', 'w', '[{"keyword":"deploy app"},{"keyword":"ship"}]', 90, 1, 1, 'timeout'),
      ('p', 'w', '[{"keyword":"deploy app"}]', 90, 1, 1, NULL),
      ('p', 'w', '[{"keyword":"deploy app"}]', 90, 1, 0, 'tools_executed'),
      ('p', 'w', '[{"keyword":"Deploy App"}]', 90, 1, 1, 'manual_success'),
      ('p', 'w', '[{"keyword":"dep%"}]', 90, 1, 1, 'no_output'),
      ('p', 'w', 'not json', 90, 1, 1, 'tools_executed'),
      ('p', 'w', '{"keyword":"deploy app"}', 90, 1, 1, 'tools_executed'),
      ('p', 'w', '["deploy app", 7, null]', 90, 1, 1, 'tools_executed'),
      ('p', 'w', '[{"keyword":"say \"hi\""},{"keyword":"back\\slash"}]', 90, 1, 1, 'worker_error'),
      ('p', 'w', '[{"keyword":"ship"}]', 90, 1, 1, 'skipped');
  )sql");
  // For "deploy app" the first three rows match with cache_hit, timeout and NULL, which gives 3,
  // 1, 1. Adding "ship" brings in only the last row, whose outcome is 'skipped', so fired becomes
  // 4 and the sums stay.
  const struct {
    std::vector<std::string> keywords;
    RouteOutcomeCounts counts;
  } cases[] = {
      {{}, {0, 0, 0}},
      {{"deploy app"}, {3, 1, 1}},          // not the row that was not auto-routed
      {{"deploy app", "ship"}, {4, 1, 1}},  // a row matching both counts once
      {{"deploy"}, {0, 0, 0}},              // the first word of a keyword is not the keyword
      {{"Deploy App"}, {1, 1, 0}},
      {{"DEPLOY APP"}, {0, 0, 0}},
      {{"dep%"}, {1, 0, 1}},  // no wildcards
      {{"d_ploy app"}, {0, 0, 0}},
      {{"say \"hi\""}, {1, 0, 1}},
      {{"back\\slash"}, {1, 0, 1}},
      {{"nothing"}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto counts = db_->keyword_route_outcomes(c.keywords);
    ASSERT_TRUE(counts) << counts.error().chain();
    EXPECT_EQ(*counts, c.counts) << (c.keywords.empty() ? "(none)" : c.keywords.front());
  }

  // No keywords never reaches the database.
  exec(*db_, "DROP TABLE signal_log");
  EXPECT_EQ(db_->keyword_route_outcomes({}).value(), (RouteOutcomeCounts{0, 0, 0}));
  const std::vector<std::string> one{"ship"};
  // SQLite looks up the table when it prepares the statement, so one keyword is enough to fail
  // here. That shows the table is really gone and the zeros above were not counted from it.
  EXPECT_FALSE(db_->keyword_route_outcomes(one));
}

}  // namespace
}  // namespace orv::db
