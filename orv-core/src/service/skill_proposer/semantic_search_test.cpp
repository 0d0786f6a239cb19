// Semantic skill search over a real core file: the ranking rule on chosen
// vectors, which stored rows take part (active skills only), and the search
// end to end with a scripted embedding model.
#include "skill_proposer/semantic_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "embed_runner/embed_runner.h"
#include "memory/embed_seams.h"
#include "support/scripted_embedder.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"
#include "support/vector_blob.h"

namespace orv::skill_proposer {
namespace {

using orv::testing::exec;
using orv::testing::hex_blob;
using Matches = std::vector<SkillMatch>;

void use_vectors(std::map<std::string, std::vector<float>> vectors) {
  orv::testing::use_scripted_embedder(std::move(vectors), 3);
}

SkillEmbeddingRow row(std::string name, std::vector<float> v) { return {std::move(name), "", std::move(v)}; }

TEST(RankSkillEmbeddings, ScoresAreClampedCosinesBestFirstWithStableTies) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<SkillEmbeddingRow> rows = {
      row("other-model", {1, 0}),         // another length: 0
      row("opposite", {-1, 0, 0}),        // negative cosine: 0
      row("half", {1, 1, 0}),             // 1/sqrt(2)
      row("exact", {2, 0, 0}),            // 1
      row("zero", {0, 0, 0}),             // zero norm: 0
      row("nan", {nan, 0, 0}),            // not a number: 0
      row("exact", {3, 0, 0}),            // a second row of one skill
  };
  const std::vector<float> q = {1, 0, 0};
  const Matches all = rank_skill_embeddings(q, rows, 100);
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all[0], (SkillMatch{"exact", 1.0}));
  EXPECT_EQ(all[1], (SkillMatch{"exact", 1.0}));
  EXPECT_EQ(all[2].skill_name, "half");
  EXPECT_NEAR(all[2].score, 1 / std::sqrt(2.0), 1e-12);
  // Equal scores of 0 keep the rows' order.
  const std::vector<std::string> tail = {all[3].skill_name, all[4].skill_name, all[5].skill_name,
                                         all[6].skill_name};
  EXPECT_EQ(tail, (std::vector<std::string>{"other-model", "opposite", "zero", "nan"}));
  for (std::size_t i = 3; i < 7; ++i) EXPECT_EQ(all[i].score, 0.0);

  EXPECT_TRUE(rank_skill_embeddings(q, rows, 0).empty());
  EXPECT_EQ(rank_skill_embeddings(q, rows, 2), (Matches{{"exact", 1.0}, {"exact", 1.0}}));
  // An empty query vector scores every row 0.
  for (const auto& m : rank_skill_embeddings({}, rows, 100)) EXPECT_EQ(m.score, 0.0);
}

class SemanticSearch : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    exec(*db_,
         "INSERT INTO skills_registry (name, file_path, is_active) VALUES "
         "('deploy', 'deploy/SKILL.md', 1), ('report', 'report/SKILL.md', 1), "
         "('retired', 'retired/SKILL.md', 0), ('legacy', 'legacy/SKILL.md', 1)");
    exec(*db_, "INSERT INTO skill_embeddings (skill_name, source_type, source_text, embedding) VALUES "
               "('deploy', 'description', 'deploy. Ship it', " + hex_blob({1, 0, 0}) + "), "
               "('report', 'description', 'report. Weekly', " + hex_blob({0.6f, 0.8f, 0}) + "), "
               "('retired', 'description', 'retired. Old', " + hex_blob({1, 0, 0}) + "), "
               "('ghost', 'description', 'ghost. No row', " + hex_blob({1, 0, 0}) + "), "
               // another model's vector: four floats
               "('legacy', 'description', 'legacy. 4d', " + hex_blob({1, 0, 0, 0}) + ")");
  }
  void TearDown() override { orv::testing::reset_embedder(); }
};

TEST_F(SemanticSearch, ActiveRowsOnlyWithTheirVectors) {
  // A trailing byte that makes no whole float is ignored.
  std::string tail = hex_blob({0.6f, 0.8f, 0});
  tail.insert(tail.size() - 1, "ff");
  exec(*db_, "UPDATE skill_embeddings SET embedding = " + tail + " WHERE skill_name = 'report'");
  auto rows = active_skill_embeddings(*db_);
  ASSERT_TRUE(rows) << rows.error().chain();
  std::map<std::string, std::vector<float>> by_name;
  for (const auto& r : *rows) by_name[r.skill_name] = r.embedding;
  EXPECT_EQ(by_name, (std::map<std::string, std::vector<float>>{
                         {"deploy", {1, 0, 0}}, {"legacy", {1, 0, 0, 0}}, {"report", {0.6f, 0.8f, 0}}}));
}

TEST_F(SemanticSearch, FindsActiveSkillsByMeaning) {
  use_vectors({{"ship the build", {1, 0, 0}}});
  auto found = semantic_skill_search(*db_, "ship the build", 10);
  ASSERT_TRUE(found) << found.error().chain();
  // The retired skill and the row without a registry entry never come back;
  // the other model's vector scores 0 and sorts last.
  ASSERT_EQ(found->size(), 3u);
  EXPECT_EQ((*found)[0], (SkillMatch{"deploy", 1.0}));
  EXPECT_EQ((*found)[1].skill_name, "report");
  EXPECT_NEAR((*found)[1].score, 0.6, 1e-6);
  EXPECT_EQ((*found)[2], (SkillMatch{"legacy", 0.0}));

  auto none = semantic_skill_search(*db_, "ship the build", 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto best = semantic_skill_search(*db_, "ship the build", 1);
  ASSERT_TRUE(best);
  EXPECT_EQ(*best, (Matches{{"deploy", 1.0}}));
}

TEST_F(SemanticSearch, NoRowsIsAnEmptyListAndModelErrorsComeBack) {
  use_vectors({{"anything", {1, 0, 0}}});
  auto failed = semantic_skill_search(*db_, "unknown words", 5);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().chain().find("no vector for unknown words"), std::string::npos);

  // Without stored embeddings the query is never embedded: even a text the
  // model cannot embed gives the empty list.
  exec(*db_, "DELETE FROM skill_embeddings");
  auto empty = semantic_skill_search(*db_, "unknown words", 5);
  ASSERT_TRUE(empty) << empty.error().chain();
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace orv::skill_proposer
