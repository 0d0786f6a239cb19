// Choosing the recalled memory hits that bear on a history question.
#include "history_recall/filter_hits.h"

#include <gtest/gtest.h>

namespace orv::history_recall {
namespace {

TEST(FilterHits, KeywordOrSimilarityUpToTheLimit) {
  const std::vector<std::string> terms = {"postgres", "migration"};
  const std::vector<HitView> hits = {
      {"We chose Postgres for the store", std::nullopt},  // a term, upper case in the text
      {"Lunch plans", 0.2},
      {"Unrelated but close", 0.5},  // similar enough
      {"Schema MIGRATION done", 0.1},
      {"Also about postgres", std::nullopt},
  };
  EXPECT_EQ(filter_hits(terms, hits, 10), (std::vector<std::size_t>{0, 2, 3, 4}));
  EXPECT_EQ(filter_hits(terms, hits, 2), (std::vector<std::size_t>{0, 2}));
  EXPECT_TRUE(filter_hits(terms, hits, 0).empty());
  const std::vector<std::string> blank = {""};
  EXPECT_EQ(filter_hits(blank, hits, 10), (std::vector<std::size_t>{2}));
}

}  // namespace
}  // namespace orv::history_recall
