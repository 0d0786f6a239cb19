// A skill's description embedding on a real core file with a scripted model:
// embedded once per content hash, never for a blank description or a skill
// without a row, replaced after an edit, and kept whole when a replacement
// fails half way.
#include "skill_proposer/embed_skill.h"

#include <gtest/gtest.h>

#include <map>

#include "embed_runner/embed_runner.h"
#include "memory/embed_seams.h"
#include "support/core_db.h"
#include "support/scripted_embedder.h"
#include "support/sql_fixture.h"

namespace orv::skill_proposer {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;
using Strings = std::vector<std::string>;

// Two floats per text: its length and 1; every text is counted.
class CountingEmbedder : public embed_runner::TextEmbedder {
 public:
  explicit CountingEmbedder(Strings* seen) : seen_(seen) {}
  // Stops at the first text it refuses and returns an error without any vectors, though texts
  // before it have already been counted.
  Result<std::vector<std::vector<float>>> embed(std::span<const std::string> in) override {
    std::vector<std::vector<float>> out;
    for (const auto& t : in) {
      if (t.find("unembeddable") != std::string::npos) return fail("model refused the text");
      seen_->push_back(t);
      // Two 4-byte floats make an 8-byte blob, the length that the rows of embedded skills show in
      // the tests.
      out.push_back({static_cast<float>(t.size()), 1.0f});
    }
    return out;
  }
  std::size_t dim() const override { return 2; }
  void set_input_observer(embed_runner::InputObserver) override {}

 private:
  // Points to the fixture's list and does not own it, so the list must outlive the embedder.
  Strings* seen_;
};

// Supplies a real database and a loader that hands out the counting embedder, so a test can
// compare what was stored with what reached the model.
class EmbedSkill : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    memory::embeddings::reset_embeddings_for_testing();
    memory::embeddings::set_embedder_loader(
        [this](const embed_runner::ModelSpec&, const embed_runner::LoadSettings&)
            -> Result<std::unique_ptr<embed_runner::TextEmbedder>> {
          return std::make_unique<CountingEmbedder>(&embedded_);
        });
    // One skill for each path: an ordinary description, one of whitespace only, a NULL one, and
    // one that the model refuses.
    exec(*db_,
         "INSERT INTO skills_registry (name, description, file_path, content_hash) VALUES "
         "('deploy', ' Ships the build ', 'deploy/SKILL.md', 'h1'), "
         "('blank', ' \t\n', 'blank/SKILL.md', 'h2'), "
         "('nulls', NULL, 'nulls/SKILL.md', NULL), "
         "('odd', 'unembeddable text', 'odd/SKILL.md', 'h3')");
  }
  // The loader captures this fixture, so it must not stay installed once the fixture is gone.
  void TearDown() override { orv::testing::reset_embedder(); }
  // The length of a blob is its byte count. COALESCE is needed because joining a NULL hash with ||
  // would turn the whole line into NULL.
  Strings rows() {
    return texts(*db_,
                 "SELECT skill_name || '|' || source_type || '|' || source_text || '|' || "
                 "length(embedding) || '|' || COALESCE(content_hash, 'NULL') FROM skill_embeddings "
                 "ORDER BY id");
  }
  Strings embedded_;
};

// The second call finds h1 stored and skips the model, so the count stays at one. The edit changes
// the hash to h9 as well as the text; the hash is what makes the third call embed again.
TEST_F(EmbedSkill, EmbedsOncePerContentHashAndAgainAfterAnEdit) {
  auto first = embed_skill(*db_, "deploy");
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_TRUE(*first);
  // The description as stored, untrimmed, behind the name and ". ".
  EXPECT_EQ(rows(), (Strings{"deploy|description|deploy.  Ships the build |8|h1"}));

  auto again = embed_skill(*db_, "deploy");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(embedded_.size(), 1u);

  exec(*db_, "UPDATE skills_registry SET content_hash = 'h9', description = 'Ships it' WHERE name = 'deploy'");
  auto edited = embed_skill(*db_, "deploy");
  ASSERT_TRUE(edited);
  EXPECT_TRUE(*edited);
  EXPECT_EQ(rows(), (Strings{"deploy|description|deploy. Ships it|8|h9"}));
}

// An empty embedded_ shows that the model was never asked, which the return value alone would not
// prove.
TEST_F(EmbedSkill, NothingToDoIsFalseAndTouchesNothing) {
  for (const char* name : {"blank", "nulls", "missing"}) {
    auto r = embed_skill(*db_, name);
    ASSERT_TRUE(r) << name << ": " << r.error().chain();
    EXPECT_FALSE(*r) << name;
  }
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(embedded_.empty());
}

// The stored hash h0 differs from the registry's h3, so the call gets as far as the model and
// fails there, before the replacement starts.
TEST_F(EmbedSkill, ModelErrorsComeBackAndLeaveTheStoredRow) {
  const float v[] = {1, 2};
  ASSERT_TRUE(skill_embeddings::replace_for_skill(*db_, "odd", "description", "odd. before", v, "h0"));
  auto r = embed_skill(*db_, "odd");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "model refused the text");
  EXPECT_EQ(rows(), (Strings{"odd|description|odd. before|8|h0"}));
}

// Replacement goes by skill name alone: the keyword row of deploy disappears with its description
// row, while the row of other stays.
TEST_F(EmbedSkill, ReplaceIsOneTransaction) {
  const float v[] = {1, 2, 3};
  ASSERT_TRUE(skill_embeddings::replace_for_skill(*db_, "deploy", "description", "a", v, "h1"));
  ASSERT_TRUE(skill_embeddings::replace_for_skill(*db_, "other", "description", "b", v, "x"));
  exec(*db_, "INSERT INTO skill_embeddings (skill_name, source_type, source_text, embedding) "
             "VALUES ('deploy', 'keyword', 'extra', x'00')");
  // The blob is the floats little-endian, one after another.
  EXPECT_EQ(one(*db_, "SELECT hex(embedding) FROM skill_embeddings WHERE skill_name = 'other'"),
            "0000803F0000004000004040");

  // One float gives a 4-byte blob. The new deploy row is inserted after other's, so it now comes
  // second in id order.
  const float w[] = {4};
  ASSERT_TRUE(skill_embeddings::replace_for_skill(*db_, "deploy", "description", "c", w, "h2"));
  EXPECT_EQ(rows(), (Strings{"other|description|b|12|x", "deploy|description|c|4|h2"}));

  // An insert that fails rolls the delete back with it.
  exec(*db_, "CREATE TEMP TRIGGER refuse BEFORE INSERT ON skill_embeddings "
             "BEGIN SELECT RAISE(ABORT, 'insert refused'); END");
  // The trigger refuses the INSERT after the DELETE has already run, so finding the old row
  // unchanged shows that the delete was undone.
  auto failed = skill_embeddings::replace_for_skill(*db_, "deploy", "description", "d", w, "h3");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().chain().find("insert refused"), std::string::npos);
  EXPECT_EQ(rows(), (Strings{"other|description|b|12|x", "deploy|description|c|4|h2"}));
}

}  // namespace
}  // namespace orv::skill_proposer
