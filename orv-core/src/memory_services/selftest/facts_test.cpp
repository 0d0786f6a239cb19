// The self-test's fact sample and key lookup over a real memory.db, the
// headline rule and the circular-question rule.
#include "selftest/facts.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/memory_db.h"
#include "support/sql_fixture.h"

namespace orv::mem_health {
namespace {

using orv::testing::exec;

TEST(SelftestHeadline, CleansTheFirstLine) {
  struct Case {
    std::string text;
    std::string want;
  };
  // In the first case the cut after the last bar leaves 27 bytes once trimmed, enough to stand as
  // the headline. In the second, two blank lines are skipped, both dashes go, and only then is the
  // bracket at the front where it can be removed.
  const std::vector<Case> cases = {
      {"- [2026-01-05] [DECISION] scope:x | We moved the build to Ninja\nsecond line",
       "We moved the build to Ninja"},
      {"\n  \r\n  - - [PREF] Ada drinks genmaicha every morning  \r\nlater", "Ada drinks genmaicha every morning"},
      // A leading space stops the dash removal, the bracket is then kept.
      {"x | - - [2026] a fact of some length", "- - [2026] a fact of some length"},
      // Cleaned text of 14 bytes: the trimmed first line instead.
      {"- [2026-01-05] | [TAG] fourteen bytes", "- [2026-01-05] | [TAG] fourteen bytes"},
      {"[TAG] exactly 15 byte", "exactly 15 byte"},
      {"   \n\n", ""},
      // 60 characters, counted as characters.
      {std::string(70, 'e'), std::string(60, 'e')},
      {"[T] " + std::string(30, 'x') + "é" + std::string(40, 'y'),
       std::string(30, 'x') + "é" + std::string(29, 'y')},
  };
  for (const auto& c : cases) EXPECT_EQ(fact_headline(c.text), c.want) << c.text;
}

// The five questions split into two circular, two kept and one silent repeat, so the two results
// checked below do not add up to five.
TEST(SelftestCircular, KeyNeighboursAreCircularEvenWhenRepeats) {
  const std::vector<std::string> keys = {"Which editor theme does Ada prefer at night?"};
  const std::vector<std::string> questions = {
      "Which editor theme does Ada prefer during night work?",  // circular
      "What colour scheme helps Ada code late in the evening?",  // kept
      "Which editor theme does Ada prefer at night?",            // circular, and a repeat of #1
      "What colour scheme helps Ada code late in the evening??", // a repeat of a kept one
      "Where does Ada keep her folding bicycle overnight?",      // kept
  };
  const auto out = drop_circular_questions(questions, keys);
  EXPECT_EQ(out.circular, 2u);
  EXPECT_EQ(out.kept, (std::vector<std::string>{questions[1], questions[4]}));

  // A question identical to its key is the plainest circular case, and it leaves nothing to keep.
  const auto all = drop_circular_questions({keys[0]}, keys);
  EXPECT_EQ(all.circular, 1u);
  EXPECT_TRUE(all.kept.empty());
  // With no keys nothing can be circular, even though the list still contains questions that
  // repeat each other.
  EXPECT_EQ(drop_circular_questions(questions, {}).circular, 0u);
}

class SelftestSample : public orv::testing::MemoryDbTest {
 protected:
  // The functions under test open this file themselves, so the rows the tests insert through db_
  // have to be in the same database.
  std::filesystem::path path() const { return dir_.path() / "memory.db"; }
};

TEST_F(SelftestSample, SamplesLiveTaggedFactsOnly) {
  // Each rejected row breaks just one condition of the query, so dropping any single condition
  // from the SQL would let one extra fact through. The text of 'short' has six characters, but
  // only two after trimming.
  exec(*db_,
       "INSERT INTO memory_chunks (id, path, text, hash, model, chunk_tag, archived, invalid_at) "
       "VALUES ('live', 'm.md', 'a live fact', 'h', 'm', 'PREF', 0, NULL), "
       "('live2', 'm.md', 'another live fact', 'h', 'm', 'DECISION', 0, NULL), "
       "('untagged', 'm.md', 'no tag here', 'h', 'm', NULL, 0, NULL), "
       "('archived', 'm.md', 'put away', 'h', 'm', 'PREF', 1, NULL), "
       "('hidden', 'm.md', 'superseded', 'h', 'm', 'PREF', 0, '2026-01-01 00:00:00'), "
       "('short', 'm.md', '  ab  ', 'h', 'm', 'PREF', 0, NULL)");
  auto facts = sample_facts(path(), 20);
  ASSERT_TRUE(facts) << facts.error().chain();
  // The sample comes in random order, so it is sorted before being compared with a fixed list.
  std::ranges::sort(*facts);
  EXPECT_EQ(*facts, (std::vector<std::pair<std::string, std::string>>{
                        {"live", "a live fact"}, {"live2", "another live fact"}}));
  // Two rows qualify here, so a single result shows that the limit is applied. Which of the two
  // comes back is left open.
  auto one = sample_facts(path(), 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);
}

TEST_F(SelftestSample, KeysByChunkWithoutEntriesForKeylessIds) {
  // No key was ever stored: the table is absent and no fact has keys.
  auto none = sample_chunk_keys(path(), {"a"});
  ASSERT_TRUE(none) << none.error().chain();
  EXPECT_TRUE(none->empty());

  exec(*db_,
       "CREATE TABLE IF NOT EXISTS memory_chunk_keys (id INTEGER PRIMARY KEY, chunk_id TEXT, "
       "text TEXT)");
  // The row with a NULL text must not show up as an empty key, so "b" is expected to have one
  // text, not two.
  exec(*db_,
       "INSERT INTO memory_chunk_keys (chunk_id, text) VALUES ('a', 'first key'), "
       "('a', 'second key'), ('b', 'b key'), ('b', NULL)");
  // "a" is asked for twice and must still list its two keys once each, since the second lookup
  // replaces the first. "c" has no rows and must get no entry.
  auto keys = sample_chunk_keys(path(), {"a", "b", "c", "a"});
  ASSERT_TRUE(keys) << keys.error().chain();
  std::map<std::string, std::vector<std::string>> want = {{"a", {"first key", "second key"}},
                                                           {"b", {"b key"}}};
  // The key query states no order, so the texts are sorted before the comparison.
  for (auto& [id, texts] : *keys) std::ranges::sort(texts);
  EXPECT_EQ(*keys, want);
}

}  // namespace
}  // namespace orv::mem_health
