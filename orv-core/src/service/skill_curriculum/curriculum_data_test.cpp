// The curriculum's data routines on a real core file: the signal-log
// source, the noise filter, group representatives and the practice queue.
#include "skill_curriculum/curriculum_data.h"

#include <gtest/gtest.h>

#include "support/core_db.h"
#include "support/sql_fixture.h"

namespace orv::skill_curriculum {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;
using Strings = std::vector<std::string>;

class CurriculumData : public orv::testing::CoreDbTest {};

TEST_F(CurriculumData, FailureSignalPromptsAreFiredTimeoutsAndWorkerErrors) {
  exec(*db_,
       "INSERT INTO signal_log (prompt_excerpt, scan_window, matched_keywords, max_confidence, "
       "fired_signal, brain_loader_outcome) VALUES "
       "('timed out', 'w', '[]', 1, 1, 'timeout'), "
       "('not fired', 'w', '[]', 1, 0, 'timeout'), "
       "('worker broke', 'w', '[]', 1, 1, 'worker_error'), "
       "('went fine', 'w', '[]', 1, 1, 'success'), "
       "('', 'w', '[]', 1, 1, 'timeout'), "
       "('no outcome', 'w', '[]', 1, 1, NULL)");
  auto got = failure_signal_prompts(*db_);
  ASSERT_TRUE(got) << got.error().chain();
  EXPECT_EQ(*got, (Strings{"timed out", "worker broke"}));

  exec(*db_, "DROP TABLE signal_log");
  EXPECT_FALSE(failure_signal_prompts(*db_));
}

TEST(DropNoiseTexts, KeepsRealPromptsUnchangedAndInOrder) {
  Strings t = {"  [curriculum] practise x", "warm __orv_worker_warmup 42", " \t\u3000 ",
               "", "book a [curriculum] slot", " keep me ", "[Curriculum] other case"};
  drop_noise_texts(t);
  EXPECT_EQ(t, (Strings{"book a [curriculum] slot", " keep me ", "[Curriculum] other case"}));
}

TEST(GapRepresentatives, LongestMemberLaterOnTiesCutTo120Characters) {
  const Strings t = {std::string(10, 'a'), std::string(40, 'b'), std::string(40, 'c'), "single",
                     std::string(300, 'x'), "short"};
  // 150 two-byte characters.
  std::string wide;
  for (int i = 0; i < 150; ++i) wide += "\u00e9";
  const Strings w = {wide, "x"};
  const std::vector<std::vector<std::size_t>> groups = {{0, 1, 2}, {3}, {5, 4}};
  const auto gaps = gap_representatives(groups, t);
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_EQ(gaps[0], (CurriculumGap{std::string(40, 'c'), 3}));
  EXPECT_EQ(gaps[1], (CurriculumGap{std::string(120, 'x'), 2}));

  const std::vector<std::vector<std::size_t>> pair = {{0, 1}};
  const auto cut = gap_representatives(pair, w);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].label.size(), 240u);
  EXPECT_EQ(cut[0].label, wide.substr(0, 240));
}

TEST_F(CurriculumData, QueueInsertsOnceAndStatusUpdatesStamp) {
  auto added = insert_practice_gap(*db_, "h1", "send the report", "[curriculum] send it", 3);
  ASSERT_TRUE(added) << added.error().chain();
  EXPECT_TRUE(*added);
  auto again = insert_practice_gap(*db_, "h1", "other label", "other prompt", 9);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  const std::string row = "SELECT gap_label || '|' || practice_prompt || '|' || source_size || '|' || status || '|' "
                          "|| COALESCE(last_outcome, 'NULL') || '|' || (enqueued_at IS NOT NULL) FROM "
                          "skill_practice_queue";
  EXPECT_EQ(texts(*db_, row), (Strings{"send the report|[curriculum] send it|3|pending|NULL|0"}));

  const std::int64_t id = std::stoll(one(*db_, "SELECT id FROM skill_practice_queue"));
  auto changed = update_practice_status(*db_, id, "done", "ran (5 chars)");
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 1);
  EXPECT_EQ(texts(*db_, row), (Strings{"send the report|[curriculum] send it|3|done|ran (5 chars)|1"}));
  // Mining the gap again leaves the done row as it is.
  ASSERT_TRUE(insert_practice_gap(*db_, "h1", "x", "y", 1));
  EXPECT_EQ(one(*db_, "SELECT status FROM skill_practice_queue"), "done");

  auto cleared = update_practice_status(*db_, id, "pending", std::nullopt);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(one(*db_, "SELECT COALESCE(last_outcome, 'NULL') FROM skill_practice_queue"), "NULL");
  auto unknown = update_practice_status(*db_, id + 100, "done", "x");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, 0);

  exec(*db_, "DROP TABLE skill_practice_queue");
  EXPECT_FALSE(insert_practice_gap(*db_, "h2", "l", "p", 2));
  EXPECT_FALSE(update_practice_status(*db_, id, "done", "x"));
}

}  // namespace
}  // namespace orv::skill_curriculum
