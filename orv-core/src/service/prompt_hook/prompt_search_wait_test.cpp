// The prompt hook's search wait (each job on a thread of its own, with
// searches that sleep), the confidence gate and the recent-recall ring.
#include "prompt_hook/prompt_search_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "prompt_hook/prompt_hook.h"
#include "support/thread_post.h"

namespace orv::prompt_hook {
namespace {

using namespace std::chrono_literals;
using memory::SearchResult;

// Checks the search wait against the real clock, with jobs that sleep on threads of their own, and
// then the gate, the cosine floor and the recall ring as plain calls. The wait tests choose sleep
// times on either side of the 500 ms first wait and the budget, and compare the hits, the partial
// reason and the log line. Small builders make hits from ids, scores and similarities, and results
// are reduced to their ids for comparison. The budget arithmetic that feeds the wait is checked
// first.
SearchResult hit(std::string id, double score, std::optional<double> sim = std::nullopt,
                 bool reranked = false) {
  SearchResult r;
  r.chunk_id = std::move(id);
  r.score = score;
  r.raw_vector_sim = sim;
  r.reranked = reranked;
  return r;
}

SearchHits hits_named(std::initializer_list<const char*> ids) {
  SearchHits out;
  for (auto id : ids) out.push_back(hit(id, 0.5));
  return out;
}

std::vector<std::string> ids_of(const SearchHits& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.chunk_id);
  return out;
}

// The figures follow from a total of 2500 ms. After 2200 ms the search gets the remaining 300;
// after 2400 it gets the minimum of 200, although only 100 remain. Its maximum of 1800 holds up to
// 700 ms elapsed, and 701 gives 1799. The history wait is at least 100 and at most 400, or 900
// with the flag set.
TEST(PromptBudget, EveryWaitComesOutOfTheHandlerBudget) {
  EXPECT_EQ(remaining_ms(0), 2500u);
  EXPECT_EQ(remaining_ms(2500), 0u);
  EXPECT_EQ(remaining_ms(2600), 0u);
  EXPECT_EQ(search_budget_ms(2200), 300u);
  EXPECT_EQ(search_budget_ms(2400), 200u);
  EXPECT_EQ(search_budget_ms(2600), 200u);
  EXPECT_EQ(search_budget_ms(100), 1800u);
  EXPECT_EQ(search_budget_ms(700), 1800u);
  EXPECT_EQ(search_budget_ms(701), 1799u);
  EXPECT_EQ(history_wait_ms(2450, false), 100u);
  EXPECT_EQ(history_wait_ms(2450, true), 100u);
  EXPECT_EQ(history_wait_ms(0, false), 400u);
  EXPECT_EQ(history_wait_ms(0, true), 900u);
  EXPECT_EQ(history_wait_ms(2000, true), 500u);
  const auto t = std::chrono::steady_clock::now();
  // Elapsed time is cut to whole milliseconds, so 1999 µs is 1, and a start after the end gives 0
  // instead of wrapping round.
  EXPECT_EQ(elapsed_ms(t, t + 1999us), 1u);
  EXPECT_EQ(elapsed_ms(t + 1ms, t), 0u);
}

struct WaitCase {
  const char* name;
  std::chrono::milliseconds main_takes;
  std::optional<int> main_fails;  // the failing search's error code; none: it succeeds
  std::optional<std::chrono::milliseconds> fallback_takes;  // none: it throws
  std::uint64_t budget_ms;
  // Absent means the outcome carries no hits at all, as after an ordinary failure; an empty vector
  // means a list that is present but empty, as after an interrupt or a deadline without a
  // fallback.
  std::optional<std::vector<std::string>> hits;
  std::optional<std::string> partial;
  std::string line;  // the start of the one line written, or ""
};

TEST(SearchWait, MainSearchFallbackAndDeadlineInThatOrder) {
  // A main search of 700 ms outlasts the first wait, so the fallback starts at 500 ms and
  // finishes, yet "m" still wins because the deadline is at 1800. With a budget of 900 the
  // fallback is ready at about 520 ms and is used at 900. With 300 the first wait takes the whole
  // budget, so a 50 ms fallback comes too late.
  const WaitCase cases[] = {
      {"fast main search", 10ms, std::nullopt, 0ms, 1800, std::vector<std::string>{"m"}, std::nullopt, ""},
      {"main search fails", 10ms, 1, 0ms, 1800, std::nullopt, std::nullopt, ""},
      // Cut short by interrupts meant for another search on every run: no
      // hits, and the reply says it is partial.
      {"main search interrupted", 10ms, 9, 0ms, 1800, std::vector<std::string>{}, "interrupted",
       ""},
      {"main after the fallback, before the deadline", 700ms, std::nullopt, 0ms, 1800,
       std::vector<std::string>{"m"}, std::nullopt, ""},
      {"deadline with the fallback's list", 3000ms, std::nullopt, 20ms, 900,
       std::vector<std::string>{"f1", "f2", "f3", "f4"}, "search-budget",
       "[hook-prompt] search exceeded 900ms budget — using keyword-verified fallback (4 "
       "candidates)\n"},
      {"budget 300 leaves no time for a fallback", 3000ms, std::nullopt, 50ms, 300,
       std::vector<std::string>{}, "search-budget",
       "[hook-prompt] search exceeded 300ms budget and the keyword fallback did not finish — "
       "returning without memories, marked PARTIAL\n"},
      {"a crashed fallback did not finish", 3000ms, std::nullopt, std::nullopt, 700,
       std::vector<std::string>{}, "search-budget",
       "[hook-prompt] search exceeded 700ms budget and the keyword fallback did not finish"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SearchWaitJobs jobs;
    // Copies the case, because a main search sleeping for 3 seconds is still running after the
    // wait has returned and may outlive the table.
    jobs.main = [c]() -> Result<SearchHits> {
      std::this_thread::sleep_for(c.main_takes);
      if (c.main_fails) return fail(Error("search failed", *c.main_fails));
      return hits_named({"m"});
    };
    jobs.fallback = [c]() -> SearchHits {
      if (!c.fallback_takes) throw std::runtime_error("fallback crashed");
      std::this_thread::sleep_for(*c.fallback_takes);
      return hits_named({"f1", "f2", "f3", "f4"});
    };
    ::testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    auto outcome = wait_for_search(jobs, c.budget_ms, testing::thread_post);
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Reduced to ids but still optional, so an absent list and an empty one do not compare equal.
    EXPECT_EQ(outcome.hits ? std::optional(ids_of(*outcome.hits)) : std::nullopt, c.hits);
    EXPECT_EQ(outcome.partial_reason, c.partial);
    if (c.line.empty())
      EXPECT_EQ(err, "");
    else
      EXPECT_TRUE(err.starts_with(c.line)) << err;
    // The margin covers scheduling delays, yet is far below the 3 second sleep, so a wait that
    // joined the main search would fail here.
    EXPECT_LT(took, std::chrono::milliseconds(c.budget_ms) + 400ms);
  }
}

TEST(SearchWait, AFallbackWithNoHitsStillCountsAsFinished) {
  SearchWaitJobs jobs;
  // Sleeps well past the 600 ms budget, which leaves the fallback the 100 ms after the first wait.
  // Its empty list must still select the "using" line with 0 candidates, not the "did not finish"
  // one.
  jobs.main = []() -> Result<SearchHits> {
    std::this_thread::sleep_for(2000ms);
    return SearchHits{};
  };
  jobs.fallback = [] { return SearchHits{}; };
  ::testing::internal::CaptureStderr();
  auto outcome = wait_for_search(jobs, 600, testing::thread_post);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[hook-prompt] search exceeded 600ms budget — using keyword-verified fallback (0 "
            "candidates)\n");
  ASSERT_TRUE(outcome.hits);
  EXPECT_TRUE(outcome.hits->empty());
  EXPECT_EQ(outcome.partial_reason, "search-budget");
}

TEST(SearchWait, AFastSearchStartsNoFallback) {
  // Atomic because a fallback, if one were started, would count on another thread.
  std::atomic<int> fallbacks{0};
  SearchWaitJobs jobs;
  jobs.main = []() -> Result<SearchHits> { return SearchHits{}; };
  jobs.fallback = [&] {
    ++fallbacks;
    return SearchHits{};
  };
  (void)wait_for_search(jobs, 1800, testing::thread_post);
  // Gives a wrongly started fallback time to run before the count is read; without the pause the
  // test could pass too early.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(fallbacks.load(), 0);
}

TEST(ConfidenceGate, WhatIsKeptAndWhenItIsLowConfidence) {
  // In the first case "v" is dropped for its similarity of 0.2 despite a score of 0.9, but the
  // list is not low-confidence because "k" has no similarity. In the third, "b" passes exactly at
  // the floor with a score of only 0.01, since it was not reranked. A keyword hit scoring exactly
  // 0.08 is dropped, as the score must be above the threshold. "r" and "n" differ only in the
  // reranked flag, which makes 0.05 too low for "r".
  struct Case {
    const char* name;
    SearchHits hits;
    std::size_t words;
    double floor;
    std::vector<std::string> kept;
    bool low;
  } cases[] = {
      {"keyword-only first hit is never low-confidence",
       {hit("k", 0.5), hit("v", 0.9, 0.2)},
       4,
       0.4,
       {"k"},
       false},
      {"every similarity under the floor",
       {hit("a", 0.9, 0.35), hit("b", 0.9, 0.31)},
       4,
       0.4,
       {},
       true},
      {"one similarity at the floor saves the list",
       {hit("a", 0.01, 0.35), hit("b", 0.01, 0.4)},
       4,
       0.4,
       {"b"},
       false},
      {"two words use 0.15", {hit("a", 0.1), hit("b", 0.16)}, 2, 0.4, {"b"}, false},
      {"three words use 0.08", {hit("a", 0.1), hit("b", 0.08)}, 3, 0.4, {"a"}, false},
      {"a reranked hit needs its score",
       {hit("r", 0.05, 0.6, true), hit("n", 0.05, 0.6)},
       4,
       0.4,
       {"n"},
       false},
      {"no hits", {}, 4, 0.4, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto gate = confidence_gate(c.hits, c.words, c.floor);
    EXPECT_EQ(ids_of(gate.kept), c.kept);
    EXPECT_EQ(gate.low_confidence, c.low);
  }
  // One word gives the threshold 0.15, and the top figures come from the first hit.
  auto gate = confidence_gate({hit("a", 0.7, 0.33), hit("b", 0.2)}, 1, 0.3);
  EXPECT_DOUBLE_EQ(gate.top_score, 0.7);
  EXPECT_DOUBLE_EQ(gate.top_cosine, 0.33);
  EXPECT_DOUBLE_EQ(gate.threshold, 0.15);
  // A first hit without a similarity reports a top cosine of 0, so that value alone does not show
  // that a similarity was measured.
  EXPECT_DOUBLE_EQ(confidence_gate({hit("k", 0.7)}, 9, 0.3).top_cosine, 0.0);
}

TEST(ConfidenceGate, CosineFloorFromTheSettingOrTheModel) {
  // Both ends of the range are accepted, so "0" is a real setting and not the same as unset.
  // Values out of range, not finite, not numeric or empty fall back to the model's own default
  // instead of being clamped: "1.5" gives 0.3, not 1.
  struct Case {
    std::optional<std::string_view> setting;
    std::string_view model;
    double floor;
  } cases[] = {
      {std::nullopt, "all-MiniLM-L6-v2", 0.3}, {std::nullopt, "bge-small-en-v1.5-q", 0.4},
      {"0.25", "bge-small-en-v1.5-q", 0.25},   {"1", "all-MiniLM-L6-v2", 1.0},
      {"0", "all-MiniLM-L6-v2", 0.0},          {"1.5", "all-MiniLM-L6-v2", 0.3},
      {"-0.1", "all-MiniLM-L6-v2", 0.3},       {"abc", "bge-small-en-v1.5-q", 0.4},
      {"inf", "all-MiniLM-L6-v2", 0.3},        {"nan", "all-MiniLM-L6-v2", 0.3},
      {"", "all-MiniLM-L6-v2", 0.3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting.value_or("<unset>")));
    EXPECT_DOUBLE_EQ(cosine_floor(c.setting, c.model), c.floor);
  }
}

TEST(RecentRecallRing, KeepsTheLastThreeAndNeverWaits) {
  RecentRecallRing ring;
  EXPECT_TRUE(try_record_recall(ring, {"a", "b"}));
  EXPECT_TRUE(try_record_recall(ring, {"b", "c"}));
  auto ids = try_recent_recall_ids(ring);
  ASSERT_TRUE(ids);
  // "b" is in both entries but comes back once, at its first position.
  EXPECT_EQ(*ids, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(try_record_recall(ring, {"d"}));
  EXPECT_TRUE(try_record_recall(ring, {"e"}));
  EXPECT_EQ(ring.entries.size(), 3u);
  // The fourth record pushed out the oldest entry, {"a", "b"}, so "a" is no longer a recent id
  // while "b" still is through the second entry.
  EXPECT_EQ(ring.entries.front(), (std::vector<std::string>{"b", "c"}));

  std::unique_lock held(ring.mu);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(try_record_recall(ring, {"f"}));
  EXPECT_EQ(try_recent_recall_ids(ring), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
  held.unlock();
  // The refused entry was dropped, not queued for later: the newest one is still {"e"}.
  EXPECT_EQ(ring.entries.back(), (std::vector<std::string>{"e"}));
}

}  // namespace
}  // namespace orv::prompt_hook
