// The retrieval bench over a scripted search: the figures at their
// boundaries, passes and their spread, the worst-pass verdict, the
// all-failed error, and the text and JSON forms of the report.
#include "retrieval_bench/run.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "retrieval_bench/golden.h"

namespace orv::retrieval_bench {
namespace {

using records::GoldenEntry;
using Answer = Result<std::vector<GradedHit>>;
using Hits = std::vector<GradedHit>;

// Answers each query from its script: call n of a query takes answer n, the
// last answer repeating once the script runs out.
struct Scripted {
  // A question missing here makes at() throw, so a test must script every question it asks, with
  // at least one answer each.
  std::map<std::string, std::vector<Answer>> answers;
  // Counts per question over the whole run. Retries and later passes go through the same searcher
  // and so use up answers too.
  std::map<std::string, std::size_t> calls;
  // The k of every call in order; left empty, it shows that no search was made.
  std::vector<std::size_t> ks;
  Searcher searcher() {
    // Holds a pointer to this object, so the Scripted must stay in place for as long as the
    // searcher is used.
    return [this](std::string_view query, std::size_t k) -> Answer {
      ks.push_back(k);
      const std::string q(query);
      const auto& list = answers.at(q);
      // With two answers, calls 0, 1 and 2 take answers 0, 1 and 1.
      const std::size_t n = calls[q]++;
      return list.at(std::min(n, list.size() - 1));
    };
  }
};

// Hits where only position `rank` (from 1) holds the fact, scored `score`.
Hits fact_at(std::size_t rank, double score) {
  // The notes before the fact score 0.9 whatever the fact scores, so the list need not be in score
  // order. None of them contains "genmaicha", so they match only an entry that expects nothing in
  // particular.
  Hits hits;
  for (std::size_t i = 1; i < rank; ++i) hits.push_back({"unrelated note " + std::to_string(i), 0.9});
  hits.push_back({"Ada drinks genmaicha", score});
  return hits;
}

GoldenFile golden_of(std::vector<GoldenEntry> entries, double floor = 0.3, double bar = 0.9) {
  // Filled by position, so the order must follow the fields of GoldenFile: floor, pass bar,
  // lenient, note, entries.
  return GoldenFile{floor, bar, false, std::nullopt, std::move(entries)};
}

TEST(RetrievalBenchRun, FiguresAtTheirBoundaries) {
  Scripted s;
  s.answers["r1"] = {fact_at(1, 0.5)};
  s.answers["r5"] = {fact_at(5, 0.3)};  // equal to the floor: above it
  s.answers["r6"] = {fact_at(6, 0.8)};
  // Found in second place but just under the floor: it counts for recall@5 and MRR but not for the
  // above-floor rate.
  s.answers["low"] = {fact_at(2, 0.29)};
  s.answers["none"] = {Hits{}};
  const auto golden = golden_of({{"tea", {"genmaicha"}, {"r1", "r5", "r6", "low", "none"}, {}}}, 0.3, 0.6);
  // Zero passes are run as one, and the empty last argument makes the wait before a retry zero.
  auto report = run(golden, 10, 0, s.searcher(), {});
  ASSERT_TRUE(report) << report.error().chain();
  EXPECT_EQ(report->total_queries, 5u);
  EXPECT_DOUBLE_EQ(report->recall_at_1, 0.2);
  // r1, r5 and low are within the first five, so 3 of 5; r6 is one place too far down.
  EXPECT_DOUBLE_EQ(report->recall_at_5, 0.6);
  // Adds 1, 0.2, 0.167 and 0.5, with nothing for the question without hits. Divided by 5 this is
  // 0.3733, shown as 0.373 in the text below.
  EXPECT_DOUBLE_EQ(report->mrr, (1.0 + 1.0 / 5 + 1.0 / 6 + 1.0 / 2) / 5);
  // r1, r5 and r6 make 3 of 5. Only the score is held against the floor, so r6 counts in spite of
  // its rank.
  EXPECT_DOUBLE_EQ(report->above_floor_rate, 0.6);
  EXPECT_TRUE(report->pass);  // equal to the bar
  EXPECT_FALSE(report->stability);
  EXPECT_EQ(report->results[2].rank, 6u);
  EXPECT_TRUE(report->results[2].above_floor);
  EXPECT_EQ(s.ks, std::vector<std::size_t>(5, 10));
  EXPECT_FALSE(report_json(*report).contains("stability"));

  EXPECT_EQ(report_text(*report, 1),
            "retrieval bench \u2014 5 queries across 1 facts (floor 0.30)\n"
            "  recall@1 20%   recall@5 60%   MRR 0.373   above-floor 60% (bar 60%) \u2192 PASS\n"
            "  \u2713 [tea               ]  #1 0.500  r1\n"
            "  ~ [tea               ]  #5 0.300  r5\n"
            "  ~ [tea               ]  #6 0.800  r6\n"
            "  \u25bd [tea               ]  #2 0.290  low\n"
            "  \u2717 [tea               ]   \u2014        none\n");
}

TEST(RetrievalBenchRun, EmptyExpectMatchesTheFirstHitOfAny) {
  Scripted s;
  s.answers["some"] = {fact_at(3, 0.7)};
  s.answers["nothing"] = {Hits{}};
  auto report = run(golden_of({{"any", {}, {"some", "nothing"}, {}}}), 5, 1, s.searcher(), {});
  ASSERT_TRUE(report);
  // With nothing expected, the first note matches at rank 1 with its score of 0.9, although the
  // fact stands third. An empty list of hits still gives no rank.
  EXPECT_EQ(report->results[0].rank, 1u);
  EXPECT_DOUBLE_EQ(*report->results[0].score, 0.9);
  EXPECT_FALSE(report->results[1].rank);
}

TEST(RetrievalBenchRun, FailedQuestionsStayInTheDenominators) {
  Scripted s;
  std::vector<std::string> queries;
  for (int i = 0; i < 10; ++i) {
    const std::string q = "q" + std::to_string(i);
    queries.push_back(q);
    s.answers[q] = {fact_at(1, 0.9)};
  }
  // Two failures are needed, one for the first try and one for the retry; with a good second
  // answer the question would count as found.
  s.answers["q3"] = {fail("refused"), fail("still refused")};
  auto report = run(golden_of({{"tea", {"genmaicha"}, queries, {}}}), 10, 1, s.searcher(), {});
  ASSERT_TRUE(report);
  // Nine of ten: the failed question is still part of the total and counts as a miss.
  EXPECT_DOUBLE_EQ(report->above_floor_rate, 0.9);
  EXPECT_EQ(report->errors, 1u);
  EXPECT_EQ(report->results[3].error, "refused; retry: still refused");
  EXPECT_EQ(report_json(*report)["results"][3]["error"], "refused; retry: still refused");
  EXPECT_FALSE(report_json(*report)["results"][2].contains("error"));
  EXPECT_EQ(report_text(*report, 1).find("refused"), std::string::npos);

  Scripted down;
  // The single failure repeats for the retry, so all ten questions fail twice. That ends the run
  // with an error instead of a report with a rate of 0.
  for (const auto& q : queries) down.answers[q] = {fail("socket closed")};
  auto all = run(golden_of({{"tea", {"genmaicha"}, queries, {}}}), 10, 1, down.searcher(), {});
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message(),
            "retrieval-bench: all 10 queries failed at the transport \u2014 socket closed; retry: socket closed");
}

TEST(RetrievalBenchRun, NoEntriesGradeNothingAndFail) {
  Scripted s;
  auto report = run(golden_of({}), 10, 1, s.searcher(), {});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->total_queries, 0u);
  // With no questions the rate is set to 0 and not to the result of dividing by zero, so it lies
  // below the bar of 0.9 and the verdict is a fail.
  EXPECT_EQ(report->above_floor_rate, 0.0);
  EXPECT_FALSE(report->pass);
  EXPECT_TRUE(s.ks.empty());
}

// 20 questions; pass n answers below the floor for the questions listed.
Scripted flipping(const std::vector<std::vector<int>>& low_by_pass, std::vector<std::string>& queries) {
  Scripted s;
  for (int i = 0; i < 20; ++i) {
    const std::string q = "q" + std::to_string(i);
    queries.push_back(q);
    // Adds one answer per pass, so call n of a question falls in pass n. This holds because none
    // of the answers is a failure, which would use up the next one as a retry.
    for (const auto& low : low_by_pass)
      s.answers[q].push_back(fact_at(1, std::ranges::find(low, i) != low.end() ? 0.1 : 0.9));
  }
  return s;
}

TEST(RetrievalBenchRun, SeveralPassesReportTheWorstAndNameWhatFlipped) {
  std::vector<std::string> queries;
  Scripted s = flipping({{0}, {0, 1}, {0, 2}}, queries);  // rates 0.95, 0.90, 0.90
  auto report = run(golden_of({{"tea", {"genmaicha"}, queries, {}}}), 10, 3, s.searcher(), {});
  ASSERT_TRUE(report) << report.error().chain();
  ASSERT_TRUE(report->stability);
  const RetrievalStability& st = *report->stability;
  EXPECT_EQ(st.passes, 3u);
  // 19, 18 and 18 of the 20 questions are above the floor.
  EXPECT_EQ(st.rates, (std::vector<double>{0.95, 0.9, 0.9}));
  EXPECT_DOUBLE_EQ(st.worst_rate, 0.9);
  EXPECT_DOUBLE_EQ(st.best_rate, 0.95);
  // q0 is below the floor in all three passes and so is not listed; q1 and q2 each differ from the
  // first pass once.
  EXPECT_EQ(st.unstable, (std::vector<std::string>{"tea | q1", "tea | q2"}));
  EXPECT_FALSE(st.reproducible);
  // The second pass is the report: q1 is below the floor there, q2 is not.
  EXPECT_FALSE(report->results[1].above_floor);
  EXPECT_TRUE(report->results[2].above_floor);
  // The worst rate of 0.9 equals the default bar, and equal is enough to pass.
  EXPECT_TRUE(report->pass);

  const std::string text = report_text(*report, 1);
  // Searched for as one piece, so the stability lines must stand directly between the rates and
  // the first question.
  EXPECT_NE(text.find("  recall@1 100%   recall@5 100%   MRR 1.000   above-floor 90% (bar 90%) \u2192 PASS\n"
                      "  ! NOT reproducible \u2014 3 passes ranged 90%\u201395%; the verdict above is the WORST pass.\n"
                      "    2 queries changed verdict between identical runs, so any single reading of this bench "
                      "is one draw:\n"
                      "      ~ tea | q1\n"
                      "      ~ tea | q2\n"
                      "  \u25bd [tea               ]  #1 0.100  q0\n"),
            std::string::npos)
      << text;

  const auto json = report_json(*report);
  // The json type keeps object keys sorted, which makes the dumped text fixed and fit for an exact
  // comparison.
  EXPECT_EQ(json["stability"].dump(),
            R"({"best_rate":0.95,"passes":3,"rates":[0.95,0.9,0.9],"reproducible":false,)"
            R"("unstable":["tea | q1","tea | q2"],"worst_rate":0.9})");
}

TEST(RetrievalBenchRun, TheVerdictIsTheWorstPassAndALabelIsListedOnce) {
  Scripted s;
  // Both questions draw on this one script. The first pass takes 0.9 and then 0.1, a rate of 0.5;
  // in the second the last answer repeats, so both score 0.1 and the rate is 0.
  s.answers["same"] = {fact_at(1, 0.9), fact_at(1, 0.1)};
  const auto golden = golden_of({{"tea", {"genmaicha"}, {"same", "same"}, {}}}, 0.3, 0.5);
  auto report = run(golden, 10, 2, s.searcher(), {});
  ASSERT_TRUE(report);
  ASSERT_TRUE(report->stability);
  EXPECT_EQ(report->stability->unstable, std::vector<std::string>{"tea | same"});
  EXPECT_DOUBLE_EQ(report->above_floor_rate, 0.0);
  // The first pass alone would meet the bar of 0.5; the worst pass, at 0, decides.
  EXPECT_FALSE(report->pass);
  EXPECT_NE(report_text(*report, 1).find("    1 query changed verdict"), std::string::npos);

  Scripted steady;
  // One answer repeated for every call, so both passes agree.
  steady.answers["q"] = {fact_at(1, 0.9)};
  auto same = run(golden_of({{"tea", {"genmaicha"}, {"q"}, {}}}), 10, 2, steady.searcher(), {});
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->stability->reproducible);
  EXPECT_NE(report_text(*same, 1).find("\n  reproducible across 2 passes (all 100%)\n"), std::string::npos);
}

TEST(RetrievalBenchRun, JsonKeysAndValues) {
  Scripted s;
  // 0.625 has an exact binary form, so it prints the same in the JSON and in the text.
  s.answers["found"] = {fact_at(2, 0.625)};
  s.answers["lost"] = {Hits{}};
  auto report = run(golden_of({{"a-long-entry-id-over-18", {"genmaicha"}, {"found", "lost"}, {}}}, 0.5, 0.5), 3,
                    1, s.searcher(), {});
  ASSERT_TRUE(report);
  // The MRR is a half for rank 2 and nothing for the lost question, over two questions: 0.25. A
  // rate of zero is written 0.0 because it is a floating-point number, while the counts are
  // integers.
  EXPECT_EQ(report_json(*report).dump(),
            R"({"above_floor_rate":0.5,"errors":0,"floor":0.5,"mrr":0.25,"pass":true,"pass_bar":0.5,)"
            R"("recall_at_1":0.0,"recall_at_5":0.5,"results":[)"
            R"({"above_floor":true,"entry_id":"a-long-entry-id-over-18","query":"found","rank":2,"score":0.625},)"
            R"({"above_floor":false,"entry_id":"a-long-entry-id-over-18","query":"lost","rank":null,"score":null}],)"
            R"("total_queries":2})");
  // A longer id is not cut.
  EXPECT_NE(report_text(*report, 1).find("  ~ [a-long-entry-id-over-18]  #2 0.625  found\n"), std::string::npos);
}

}  // namespace
}  // namespace orv::retrieval_bench
