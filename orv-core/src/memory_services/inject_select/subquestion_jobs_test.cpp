// Sub-question jobs: what each asks the search, that they run side by side,
// and which rows they hand back.
#include "inject_select/subquestion_jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "inject_select/prompt_terms.h"

namespace orv::inject_select {
namespace {

using memory::SearchRows;
using nlohmann::json;

TEST(SubquestionJobs, ThreeSubQuestionsRunThreeJobsSideBySide) {
  const auto questions = prompt_terms("what is my dog's name? where was I born? which car do I drive?");
  ASSERT_EQ(questions.size(), 3u);

  std::mutex mu;
  std::condition_variable cv;
  std::vector<RowSearchQuery> asked;
  bool all_in_flight = true;
  RowSearch search = [&](const RowSearchQuery& q) -> Result<SearchRows> {
    std::unique_lock lock(mu);
    asked.push_back(q);
    cv.notify_all();
    // Each search waits until all three are in flight: jobs run one after
    // another would wait here in vain.
    if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return asked.size() == 3; })) all_in_flight = false;
    return SearchRows{json{{"chunk_id", q.query}, {"chunk_scope", "web"}}};
  };
  auto jobs = run_subquestion_jobs(questions, "/proj", search, std::nullopt);

  EXPECT_TRUE(all_in_flight);
  ASSERT_EQ(asked.size(), 3u);
  for (const auto& q : asked) {
    EXPECT_EQ(q.top_k, 25u);
    EXPECT_EQ(q.project, "/proj");
    EXPECT_TRUE(q.fast);
    EXPECT_FALSE(q.include_archived);
    EXPECT_FALSE(q.as_of || q.principal || q.project_filter);
  }
  ASSERT_EQ(jobs.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(jobs[i].question, questions[i]);
    ASSERT_EQ(jobs[i].rows.size(), 1u);
    EXPECT_EQ(jobs[i].rows[0].at("chunk_id"), questions[i]) << "each job keeps its own rows";
  }
}

TEST(SubquestionJobs, RowsAreTheSearchsWithDemotedAndOutOfScopeOnesGone) {
  const SearchRows found{
      json{{"chunk_id", "a"}, {"chunk_scope", "work:orv"}},
      json{{"chunk_id", "dup"}, {"chunk_scope", "work:orv"}, {"score_breakdown", {{"dup_mult", 0.5}}}},
      json{{"chunk_id", "old"}, {"chunk_scope", "work:orv"}, {"score_breakdown", {{"superseded_mult", 0.99}}}},
      json{{"chunk_id", "marked"}, {"chunk_scope", "work:orv"}, {"superseded", true}},
      json{{"chunk_id", "full"}, {"chunk_scope", "work"}, {"score_breakdown", {{"dup_mult", 1.0}}}},
      json{{"chunk_id", "web"}, {"chunk_scope", "web"}},
      json{{"chunk_id", "none"}},
  };
  struct Case {
    const char* what;
    Result<SearchRows> answer;
    std::optional<std::string> prefix;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"local fallback rows, demoted hidden", found, std::nullopt, {"a", "full", "web", "none"}},
      {"scope prefix", found, "work", {"a", "full"}},
      {"longer prefix", found, "work:", {"a"}},
      {"search failed", fail(Error("daemon unreachable and recall failed")), std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SubquestionJob job{"where do I work?", "/proj", SearchRows{json{{"chunk_id", "stale"}}}};
    subquestion_search_job(job, [&](const RowSearchQuery&) { return c.answer; }, c.prefix);
    std::vector<std::string> ids;
    for (const auto& r : job.rows) ids.push_back(r.at("chunk_id"));
    EXPECT_EQ(ids, c.kept) << c.what;
  }
}

}  // namespace
}  // namespace orv::inject_select
