// The grading core: the two matching rules, and runs over a scripted search
// (ranks, floors, retries, failed queries) and over the real search entry.
#include "memory_bench/grade.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "support/memory_db.h"

namespace orv::retrieval_bench {
namespace {

using records::GoldenEntry;
using Answer = Result<std::vector<GradedHit>>;

TEST(GradeMatching, ContainsExpectedNeedsAnAlternativeOfEveryItem) {
  struct Case {
    std::string text;
    std::vector<std::string> expect;
    bool want;
  };
  // The rows cover the rule from both sides: one alternative is enough within an item, but every
  // item needs one. Blank alternatives neither match (" | |") nor spoil the others ("|drinks").
  // The accented and Greek rows need Unicode lower-casing on both the text and the item, and an
  // empty list matches even an empty text.
  const std::vector<Case> cases = {
      {"Ada drinks Genmaicha every morning", {"genmaicha"}, true},
      {"Ada drinks genmaicha", {"sencha | GENMAICHA "}, true},
      {"moved to Munich last year", {"Berlin|Munich"}, true},
      {"moved to Hamburg last year", {"Berlin|Munich"}, false},
      {"Cortado with OAT MILK", {"oat milk", "cortado"}, true},
      {"oat milk latte", {"oat milk", "cortado"}, false},
      {"Ada drinks genmaicha", {" | |"}, false},
      {"Ada drinks genmaicha", {"|drinks"}, true},
      {"ÉCOLE du soir", {"école"}, true},
      {"ΣΟΦΊΑ", {"σοφία"}, true},
      {"anything at all", {}, true},
      {"", {}, true},
      {"", {"x"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(contains_expected(c.text, c.expect), c.want) << c.text;
}

TEST(GradeMatching, WordSetKeepsDistinctiveRuns) {
  using Words = std::set<std::string>;
  // Words fall out for two separate reasons: "no" and "42" by length, "now" and "into" by the stop
  // list. The apostrophe is a separator, so "don't" leaves "don".
  const std::vector<std::pair<std::string, Words>> cases = {
      {"prefers oat milk in cortado coffee", {"prefers", "oat", "milk", "cortado", "coffee"}},
      {"Coffee order: cortado with oat milk, no sugar", {"coffee", "order", "cortado", "oat", "milk", "sugar"}},
      {"see well-known.key_name now", {"see", "well-known.key_name"}},
      {"don't", {"don"}},
      {"The THE and of it is a to", {}},
      {"Straße 42 and 123", {"straße", "123"}},
      {"πω café", {"πω", "café"}},  // two Greek letters are four bytes
      {"into from via per new", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(word_set(text), want) << text;
}

TEST(GradeMatching, LenientMatchWantsFourWordsThreeSharedAndHalfTheSmallerSet) {
  struct Case {
    std::string text;
    std::vector<std::string> expect;
    bool want;
  };
  // In the Berlin row the text keeps only moved, berlin and munich, since "from" and "to" are stop
  // words; 3 are shared and 6 >= min(4, 3). The row with "the of" shows that stop words do not
  // lift three expected words to the required four. In the last row the text has no distinctive
  // word at all.
  const std::vector<Case> cases = {
      // shared 4 (coffee, cortado, oat, milk); 8 >= min(5, 6)
      {"Coffee order: cortado with oat milk, no sugar", {"prefers oat milk in cortado coffee"}, true},
      // three distinctive words are never enough, whatever the text shares
      {"blue ceramic teapot", {"blue ceramic teapot"}, false},
      {"a blue ceramic teapot on the blue shelf", {"blue ceramic teapot", "the of"}, false},
      // "|" only separates words: E = {berlin, munich, moved, 2024}
      {"moved from berlin to munich", {"Berlin|Munich", "moved 2024"}, true},
      // only 2 shared
      {"oat milk please", {"prefers oat milk in cortado coffee"}, false},
      // 3 shared; 6 >= min(5, 7)
      {"oat milk cortado alpha beta gamma delta", {"prefers oat milk in cortado coffee"}, true},
      // 3 shared, 6 < min(7, 8) = 7
      {"oat milk cortado alpha beta gamma delta epsilon",
       {"prefers oat milk in cortado coffee daily routine"},
       false},
      {"the of and to", {"prefers oat milk in cortado coffee"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(lenient_match(c.text, c.expect), c.want) << c.text;
  // The worked example fails the strict rule.
  EXPECT_FALSE(contains_expected("Coffee order: cortado with oat milk, no sugar",
                                 std::vector<std::string>{"prefers oat milk in cortado coffee"}));
}

// A search that answers from a script per query: each call takes the next
// answer of its query.
struct Scripted {
  std::map<std::string, std::vector<Answer>> answers;
  std::map<std::string, std::size_t> calls;
  Searcher searcher() {
    // The lambda holds `this`, so the Scripted object must outlive the searcher. It ignores the
    // limit and returns the scripted hits whole.
    return [this](std::string_view query, std::size_t) -> Answer {
      const std::string q(query);
      // A query's counter starts at 0 when first used. at() throws for an unscripted query or for
      // one call more than scripted, so an unexpected extra search cannot pass unnoticed.
      return answers.at(q).at(calls[q]++);
    };
  }
};

// Naming the element type lets the tests write hits as plain braces and still get a vector that
// converts to Answer.
std::vector<GradedHit> hits(std::initializer_list<GradedHit> list) { return list; }

TEST(GradeRun, RanksScoresAndFloor) {
  Scripted s;
  // The first hit has the higher score but does not hold the fact, so the rank must be 2 and the
  // score 0.5.
  s.answers["second?"] = {hits({{"unrelated", 0.9}, {"Ada drinks genmaicha", 0.5}})};
  s.answers["low?"] = {hits({{"Ada drinks genmaicha", 0.25}})};
  const std::vector<GoldenEntry> entries = {{"tea", {"genmaicha"}, {"second?", "low?"}, {}}};
  // The settings are floor 0.3, pass bar 0.9 and the strict rule. The last argument is a retry
  // wait of zero, which keeps tests with failing searches from sleeping.
  auto report = run_entries(entries, {0.3, 0.9, false}, 5, s.searcher(), {});
  ASSERT_TRUE(report) << report.error().chain();
  ASSERT_EQ(report->results.size(), 2u);
  EXPECT_EQ(report->results[0],
            (RetrievalResult{"tea", "second?", 2, 0.5, true, std::nullopt}));
  EXPECT_EQ(report->results[1], (RetrievalResult{"tea", "low?", 1, 0.25, false, std::nullopt}));
  EXPECT_EQ(report->total_queries, 2u);
  // Recall ignores the floor: "low?" counts as found at rank 1 although its 0.25 is below 0.3.
  EXPECT_DOUBLE_EQ(report->recall_at_1, 0.5);
  EXPECT_DOUBLE_EQ(report->recall_at_5, 1.0);
  // Ranks 2 and 1 give reciprocals 0.5 and 1, so the mean is 0.75.
  EXPECT_DOUBLE_EQ(report->mrr, (0.5 + 1.0) / 2);
  // Only "second?" reaches the floor, and 1 of 2 is short of the 0.9 bar, so the run fails below.
  EXPECT_DOUBLE_EQ(report->above_floor_rate, 0.5);
  EXPECT_EQ(report->errors, 0u);
  EXPECT_FALSE(report->pass);
  EXPECT_DOUBLE_EQ(report->floor, 0.3);
  EXPECT_DOUBLE_EQ(report->pass_bar, 0.9);
  EXPECT_FALSE(report->stability);
}

TEST(GradeRun, LenientSwitchDecidesAWordOverlapHit) {
  Scripted s;
  const std::vector<GradedHit> answer = hits({{"we moved the build to ninja", 0.8}});
  // The answer is scripted twice because both runs ask the same question of the same script.
  s.answers["q"] = {answer, answer};
  const std::vector<GoldenEntry> entries = {
      {"f", {"build moved from make to ninja last spring"}, {"q"}, {}}};  // 6 words, 3 shared
  // The strict rule looks for the whole expected sentence inside the hit and does not find it. The
  // lenient one compares words: build, moved and ninja are shared, and 2 * 3 >= min(6, 3).
  auto strict = run_entries(entries, {0.3, 0.9, false}, 5, s.searcher(), {});
  auto lenient = run_entries(entries, {0.3, 0.9, true}, 5, s.searcher(), {});
  ASSERT_TRUE(strict && lenient);
  EXPECT_FALSE(strict->results[0].rank);
  EXPECT_EQ(lenient->results[0].rank, 1u);
  EXPECT_TRUE(lenient->pass);
}

TEST(GradeRun, FailedSearchesAreRetriedOnce) {
  Scripted s;
  // The first call fails and the retry answers, so the row looks like any other: ranked, without
  // an error and not counted in `errors`.
  s.answers["flaky"] = {fail("busy"), hits({{"genmaicha", 0.8}})};
  s.answers["down"] = {fail("socket closed"), fail("still closed")};
  s.answers["fine"] = {hits({{"genmaicha", 0.8}})};

  const std::vector<GoldenEntry> flaky = {{"e", {"genmaicha"}, {"flaky"}, {}}};
  auto report = run_entries(flaky, {0.3, 0.9, true}, 5, s.searcher(), {});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->results[0], (RetrievalResult{"e", "flaky", 1, 0.8, true, std::nullopt}));
  EXPECT_EQ(report->errors, 0u);
  EXPECT_TRUE(report->pass);

  const std::vector<GoldenEntry> mixed = {{"e", {"genmaicha"}, {"down", "fine"}, {}}};
  // "down" uses up both of its failures and the run goes on to "fine". One query that answered is
  // enough for a report in place of an error.
  report = run_entries(mixed, {0.3, 0.9, true}, 5, s.searcher(), {});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->results[0], (RetrievalResult{"e", "down", std::nullopt, std::nullopt, false,
                                             "socket closed; retry: still closed"}));
  // The failed query stays in the divisor, so the rate is 1 of 2 and not 1 of 1.
  EXPECT_DOUBLE_EQ(report->recall_at_1, 0.5);
  EXPECT_DOUBLE_EQ(report->above_floor_rate, 0.5);
  EXPECT_EQ(report->errors, 1u);
  EXPECT_FALSE(report->pass);
  // One call and one retry, with no third attempt.
  EXPECT_EQ(s.calls["down"], 2u);
}

TEST(GradeRun, EveryQueryFailingIsAnErrorAndNoQueryIsAnEmptyReport) {
  const Searcher down = [](std::string_view, std::size_t) -> Answer { return fail("refused"); };
  const std::vector<GoldenEntry> entries = {{"a", {"x"}, {"q1"}, {}}, {"b", {"y"}, {"q2"}, {}}};
  // The two queries belong to different entries, and the message counts both but quotes only the
  // first one's failures.
  auto report = run_entries(entries, {0.3, 0.9, true}, 5, down, {});
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().chain(),
            "retrieval-bench: all 2 queries failed at the transport — refused; retry: refused");

  // Without entries the searcher is never called, so even one that always fails gives a report and
  // not an error.
  report = run_entries({}, {0.3, 0.9, true}, 5, down, {});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->total_queries, 0u);
  EXPECT_EQ(report->recall_at_1, 0.0);
  EXPECT_EQ(report->mrr, 0.0);
  EXPECT_EQ(report->above_floor_rate, 0.0);
  // The rate of 0 is below the bar of 0.9; an empty run gets no pass of its own.
  EXPECT_FALSE(report->pass);
}

// The database form goes through the search entry (its keyword leg here).
class GradeOverMemory : public orv::testing::TeaMemoryDbTest {};

TEST_F(GradeOverMemory, FindsTheFactThroughTheSearchEntry) {
  const std::vector<GoldenEntry> entries = {{"a:1", {"genmaicha"}, {"genmaicha tea"}, {}}};
  // Passing a database picks the overload that builds its own searcher. The floor of 0 keeps the
  // test from depending on how large the search scores are; it checks that the fact comes first.
  auto report = run_entries(entries, {0.0, 0.9, false}, 5, *db_);
  ASSERT_TRUE(report) << report.error().chain();
  ASSERT_EQ(report->results.size(), 1u);
  EXPECT_EQ(report->results[0].rank, 1u);
  EXPECT_TRUE(report->pass);
}

}  // namespace
}  // namespace orv::retrieval_bench
