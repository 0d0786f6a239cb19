// Shortening history texts and choosing the candidate rows.
#include "history_recall/rank_lines.h"

#include <gtest/gtest.h>

namespace orv::history_recall {
namespace {

// These tests fix the edges of snippet and rank_lines: the cut at 220 characters, the need for two
// keywords, the order of results and the dropping of repeats. rows() builds candidates from text
// and time pairs, and texts() strips the lines back to their text for comparing.
TEST(Snippet, CollapsesWhiteSpaceAndCutsAt220Characters) {
  EXPECT_EQ(snippet("  one\t two\n\n three  "), "one two three");
  EXPECT_EQ(snippet(" \n "), "");
  const std::string exact(220, 'a');
  EXPECT_EQ(snippet(exact), exact);
  EXPECT_EQ(snippet(exact + "b"), exact + "\u2026");
  // Characters, not bytes: 221 two-byte letters keep 220 of them.
  std::string umlauts;
  for (int i = 0; i < 221; ++i) umlauts += "ä";
  // Each "ä" takes two bytes, so 220 characters are the first 440 bytes.
  EXPECT_EQ(snippet(umlauts), umlauts.substr(0, 440) + "\u2026");
  // Collapsing comes before the cut: 218 characters spread over 511 fit.
  std::string spread;
  for (int i = 0; i < 73; ++i) spread += "ab     ";
  // The 73 pieces of seven characters make 511; collapsed, each is "ab" and a space, less the
  // trailing space: 73 * 3 - 1 = 218.
  EXPECT_EQ(snippet(spread).size(), 73u * 3 - 1);
}

std::vector<Candidate> rows(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  std::vector<Candidate> out;
  for (const auto& [text, time] : pairs) out.push_back({text, time, "work log"});
  return out;
}

std::vector<std::string> texts(const std::vector<HistoryLine>& lines) {
  std::vector<std::string> out;
  for (const HistoryLine& l : lines) out.push_back(l.text);
  return out;
}

TEST(RankLines, KeepsRowsWithTwoKeywordsMostMatchesThenNewestFirst) {
  const std::vector<std::string> keywords = {"schema", "sqlite", "index"};
  const auto candidates = rows({
      {"Schema only", "2025-08-09 10:00:00"},                         // one keyword: out
      {"SQLite schema change", "2025-08-01 10:00:00"},                // two
      {"sqlite   schema\nand index rebuilt", "2025-07-01 10:00:00"},  // three: first
      {"index for the SQLITE file", "2025-08-05 10:00:00"},           // two, newer
      {"index sqlite (same time, later row)", "2025-08-05 10:00:00"},
  });
  // "Schema only" is the newest but has one match of the needed two. The row with three matches
  // leads despite being the oldest. The two rows of equal time keep their input order, and the
  // older two-match row comes last.
  const auto lines = rank_lines(candidates, keywords, 10);
  EXPECT_EQ(texts(lines), (std::vector<std::string>{
                              "sqlite schema and index rebuilt", "index for the SQLITE file",
                              "index sqlite (same time, later row)", "SQLite schema change"}));
  EXPECT_EQ(lines[0].created_at, "2025-07-01 10:00:00");
  EXPECT_EQ(lines[0].source, "work log");
  EXPECT_EQ(lines[0].true_on, std::nullopt);
  EXPECT_EQ(rank_lines(candidates, keywords, 2).size(), 2u);
}

TEST(RankLines, OneKeywordSufficesWhenThereIsOnlyOne) {
  const std::vector<std::string> keywords = {"deploy"};
  // With a single keyword the need falls to min(2, 1) = 1. The times are plain text, never parsed.
  const auto lines = rank_lines(rows({{"Deploy went fine", "t1"}, {"nothing", "t2"}}), keywords, 3);
  EXPECT_EQ(texts(lines), (std::vector<std::string>{"Deploy went fine"}));
}

TEST(RankLines, SkipsEmptyTextsAndRepeatsOfTheFirst120Characters) {
  const std::vector<std::string> keywords = {"alpha", "beta"};
  const std::string head(120, 'x');
  const auto candidates = rows({
      {"alpha beta " + head + " one", "2025-01-03 00:00:00"},
      {"alpha  beta " + head + " two", "2025-01-02 00:00:00"},  // same first 120 once collapsed
      {"alpha beta " + head.substr(0, 100) + "y", "2025-01-01 00:00:00"},
  });
  // "alpha beta " takes 11 characters, so the first two rows agree over their first 120 and differ
  // only after character 131. The third has its "y" at character 112, within the compared part,
  // and is kept.
  const auto lines = rank_lines(candidates, keywords, 3);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].text.ends_with(" one"));
  EXPECT_TRUE(lines[1].text.ends_with("y"));
  const std::vector<std::string> none;
  // Without keywords the blank row passes the match count, so only the empty-snippet check can
  // drop it.
  EXPECT_TRUE(rank_lines(rows({{" \t ", "t"}}), none, 3).empty());
}

}  // namespace
}  // namespace orv::history_recall
