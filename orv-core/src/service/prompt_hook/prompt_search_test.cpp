// The prompt hook's memory search: the hit count and clause limits, the
// clause merge and its log lines (with a stand-in clause search), and the
// body on a real memory.db.
#include "prompt_hook/prompt_search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <thread>

#include "brain/presence.h"
#include "db/database.h"
#include "memory/search_result.h"
#include "sqlite/sqlite.h"
#include "support/lost_statement.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::prompt_hook {
namespace {

using orv::testing::exec;

// Exercises the prompt search from the outside: the environment sets the hit count, the count and
// the number of clauses set the limits, and scripted clause searches return hits whose merge,
// order and log lines are then compared. The fixture supplies both the input and a search that
// records its calls, so a test can check what was asked as well as what came back. Stderr is
// captured around the calls whose log lines are checked. The last test injects no search and runs
// against a real database instead.
memory::SearchResult hit(std::string id, double score, std::string text = "") {
  memory::SearchResult r;
  r.chunk_id = std::move(id);
  r.path = "MEMORY.md";
  r.text = text.empty() ? "about " + r.chunk_id : std::move(text);
  r.score = score;
  return r;
}

using orv::testing::lose_a_statement_to_an_interrupt;

std::vector<std::string> ids(const Hits& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.chunk_id);
  return out;
}

// Walks the text line by line and keeps lines that begin with the prefix, without their newline. A
// last line with no newline still counts: its end is set to the text's size, and the step past it
// ends the loop.
std::vector<std::string> lines_starting(const std::string& text, std::string_view prefix) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.starts_with(prefix)) out.push_back(line);
    at = end + 1;
  }
  return out;
}

TEST(PromptTopK, ReadsTheVariable) {
  struct Case {
    const char* value;
    std::size_t expected;
  };
  // The null case stands for an unset variable. Too many digits to fit counts as invalid and gives
  // 5, not the ceiling of 10, whereas a readable 12 is lowered to 10. Blanks on either side make
  // the value invalid, but a leading plus is accepted.
  for (const Case& c : {Case{nullptr, 5}, Case{"0", 5}, Case{"abc", 5}, Case{" 7", 5},
                        Case{"7 ", 5}, Case{"", 5}, Case{"-3", 5}, Case{"12", 10},
                        Case{"10", 10}, Case{"+3", 3}, Case{"1", 1},
                        Case{"99999999999999999999999", 5}}) {
    orv::testing::ScopedEnv env("ORV_MEMORY_TOP_K", c.value);
    EXPECT_EQ(prompt_top_k(), c.expected) << (c.value ? c.value : "(unset)");
  }
}

TEST(ClauseLimits, PerClauseAndFinalCap) {
  struct Case {
    std::size_t top_k, clauses, per_clause, cap;
  };
  // Zero clauses are treated like one. The pairs with top_k 6 and 7 sit on either side of the
  // switch in the final cap: 6 still gives the fixed cap of 6, while 7 gives 7.
  for (const Case& c : {Case{5, 1, 5, 5}, Case{5, 0, 5, 5}, Case{3, 2, 4, 6}, Case{8, 2, 4, 8},
                        Case{6, 3, 4, 6}, Case{7, 2, 4, 7}, Case{10, 4, 4, 10}}) {
    const auto got = clause_limits(c.top_k, c.clauses);
    EXPECT_EQ(got.per_clause, c.per_clause) << c.top_k << " " << c.clauses;
    EXPECT_EQ(got.final_cap, c.cap) << c.top_k << " " << c.clauses;
  }
}

class PromptSearch : public ::testing::Test {
 protected:
  // Leaves reader and writer null, which works only with an injected clause search that does not
  // touch them. The folder must exist, because presence detection runs before any clause is
  // searched.
  PromptSearchInput input(std::string prompt) {
    PromptSearchInput in;
    in.cwd = dir_.path();
    in.prompt = std::move(prompt);
    in.handler_start = std::chrono::steady_clock::now();
    in.handler_ms_at_spawn = 3;
    // A full minute, so that a slow test machine does not turn the expected late=false into true.
    in.budget_ms = 60000;
    return in;
  }

  // Answers each clause from `answers` and records the limit asked.
  ClauseSearch from(std::map<std::string, Hits> answers) {
    // Captures the fixture by pointer and the answers by copy, so the returned function may
    // outlive the map passed in but not the fixture.
    return [this, answers](const brain::Presence& presence, std::string_view clause,
                           std::size_t limit) -> Result<Hits> {
      asked_.emplace_back(std::string(clause), limit);
      cwd_seen_ = presence.cwd;
      auto it = answers.find(std::string(clause));
      // An unknown clause succeeds with no hits, so a prompt split in an unexpected way shows up
      // as wrong recorded clauses or missing ids, not as a search error.
      if (it == answers.end()) return Hits{};
      Hits out = it->second;
      // Keeps to the limit asked for: a list of seven hits searched with limit 5 comes back as its
      // first five.
      if (out.size() > limit) out.resize(limit);
      return out;
    };
  }

  orv::testing::TempDir dir_;
  std::vector<std::pair<std::string, std::size_t>> asked_;
  std::string cwd_seen_;
};

TEST_F(PromptSearch, TwoClausesMergeAndCap) {
  orv::testing::ScopedEnv top_k("ORV_MEMORY_TOP_K", "3");
  const std::string first = "What is my name?", second = "Where do I live?";
  // With top_k 3 and two clauses, each search asks for 4 and the merge keeps 6. The eight hits
  // cover seven chunks, since "b" comes twice: a 0.9, b 0.7, c, e and f 0.5, d 0.1, g 0.05. The
  // cap drops "g".
  auto search = from({
      {first, {hit("a", 0.9), hit("b", 0.4), hit("c", 0.5), hit("d", 0.1)}},
      // "b" again with a better score; "e" and "f" tie with "c" and must
      // come in chunk id order.
      {second, {hit("b", 0.7, "better b"), hit("f", 0.5), hit("e", 0.5), hit("g", 0.05)}},
  });

  ::testing::internal::CaptureStderr();
  auto hits = prompt_search(input(first + " " + second), search);
  const std::string err = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(hits) << hits.error().chain();
  const std::vector<std::pair<std::string, std::size_t>> expected_asks = {{first, 4}, {second, 4}};
  EXPECT_EQ(asked_, expected_asks);
  EXPECT_EQ(cwd_seen_, dir_.path().string());
  EXPECT_EQ(ids(*hits), (std::vector<std::string>{"a", "b", "c", "e", "f", "d"}));
  // The merge keeps the whole better-scoring hit, so the text comes from the second clause along
  // with the score of 0.7.
  EXPECT_EQ((*hits)[1].text, "better b");

  const auto clause_lines = lines_starting(err, "[hook-prompt] ");
  // The clause lines count hits before the merge, hence 4 and 4, while the main line below reports
  // the 6 left after merging and capping. Durations are matched as plain digits because they vary
  // from run to run.
  ASSERT_EQ(clause_lines.size(), 2u) << err;
  EXPECT_TRUE(std::regex_match(clause_lines[0], std::regex(R"(\[hook-prompt\] compound clause 1/2 "What is my name\?" → 4 hits \(\d+ms\))")))
      << clause_lines[0];
  EXPECT_TRUE(std::regex_match(clause_lines[1], std::regex(R"(\[hook-prompt\] compound clause 2/2 "Where do I live\?" → 4 hits \(\d+ms\))")))
      << clause_lines[1];
  const auto main_lines = lines_starting(err, "[main-search] ");
  ASSERT_EQ(main_lines.size(), 1u) << err;
  EXPECT_TRUE(std::regex_match(
      main_lines[0],
      std::regex(R"(\[main-search\] handler_ms_at_spawn=3 budget_ms=60000 total_ms=\d+ queued_ms=\d+ )"
                 R"(presence_ms=\d+ clauses=2 clause_ms=\[\d+, \d+\] clauses_sum_ms=\d+ returned=6 late=false)")))
      << main_lines[0];
}

TEST_F(PromptSearch, WideTopKCapsAtTopK) {
  orv::testing::ScopedEnv top_k("ORV_MEMORY_TOP_K", "8");
  const std::string first = "What is my name?", second = "Where do I live?";
  Hits a, b;
  // Gives eight distinct chunks with interleaved scores, 0.9 down to 0.6 and 0.85 down to 0.55.
  // All eight must survive; a fixed cap of 6 would lose two.
  for (int i = 0; i < 4; ++i) {
    a.push_back(hit("a" + std::to_string(i), 0.9 - i * 0.1));
    b.push_back(hit("b" + std::to_string(i), 0.85 - i * 0.1));
  }
  auto hits = prompt_search(input(first + " " + second), from({{first, a}, {second, b}}));
  ASSERT_TRUE(hits);
  EXPECT_EQ(asked_[0].second, 4u);
  EXPECT_EQ(hits->size(), 8u);
}

TEST_F(PromptSearch, OneClauseWritesNoClauseLine) {
  orv::testing::ScopedEnv top_k("ORV_MEMORY_TOP_K", nullptr);
  const std::string prompt = "remind me of the plan";
  Hits many;
  // Seven hits against the default count of 5, so a limit that was not applied would show in the
  // result size.
  for (int i = 0; i < 7; ++i) many.push_back(hit("c" + std::to_string(i), 1.0 - i * 0.1));
  ::testing::internal::CaptureStderr();
  auto hits = prompt_search(input(prompt), from({{prompt, many}}));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(hits);
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].second, 5u);
  EXPECT_EQ(hits->size(), 5u);
  EXPECT_TRUE(lines_starting(err, "[hook-prompt]").empty()) << err;
  ASSERT_EQ(lines_starting(err, "[main-search]").size(), 1u);
  EXPECT_NE(err.find(" clauses=1 clause_ms=["), std::string::npos);
}

TEST_F(PromptSearch, LateSearchStillReturns) {
  const std::string prompt = "remind me of the plan";
  auto in = input(prompt);
  // The handler started 50 ms ago on a budget of 5 ms, so the search is late before it begins.
  // Lateness only changes the log line; the hit is still returned.
  in.budget_ms = 5;
  in.handler_start = std::chrono::steady_clock::now() - std::chrono::milliseconds(50);
  ::testing::internal::CaptureStderr();
  auto hits = prompt_search(in, from({{prompt, {hit("x", 0.3)}}}));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(hits);
  EXPECT_EQ(ids(*hits), std::vector<std::string>{"x"});
  EXPECT_NE(err.find(" returned=1 late=true\n"), std::string::npos) << err;
}

TEST_F(PromptSearch, AClauseCutByAnInterruptIsSearchedAgainOrFails) {
  int calls = 0;
  // The first run loses a statement to an interrupt yet reports success with a short list. That
  // list must be thrown away and the clause searched again, so "b", which only the second run
  // returns, proves which list was used.
  ClauseSearch cut_once = [&](const brain::Presence&, std::string_view, std::size_t) -> Result<Hits> {
    if (++calls == 1) {
      lose_a_statement_to_an_interrupt();
      return Hits{hit("a", 0.9)};
    }
    return Hits{hit("a", 0.9), hit("b", 0.5)};
  };
  ::testing::internal::CaptureStderr();
  auto hits = prompt_search(input("What is my name?"), cut_once);
  ASSERT_TRUE(hits) << hits.error().message();
  EXPECT_EQ(ids(*hits), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(calls, 2);

  calls = 0;
  // Every run reports success after losing a statement, so the failure has to come from noticing
  // the interrupt, not from the search's own result. After three runs the search gives up.
  ClauseSearch cut_always = [&](const brain::Presence&, std::string_view, std::size_t) -> Result<Hits> {
    ++calls;
    lose_a_statement_to_an_interrupt();
    return Hits{hit("a", 0.9)};
  };
  auto cut = prompt_search(input("What is my name?"), cut_always);
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(cut);
  // 9 is SQLITE_INTERRUPT, the code that wait_for_search uses to tell this failure from an
  // ordinary one.
  EXPECT_EQ(cut.error().code(), 9);
  EXPECT_EQ(cut.error().message(), "prompt search: cut short by an interrupt meant for another search");
  EXPECT_EQ(calls, 3);
}

TEST_F(PromptSearch, FailuresFailTheBody) {
  // A failing clause search: its error, and no main-search line.
  ClauseSearch broken = [](const brain::Presence&, std::string_view, std::size_t) -> Result<Hits> {
    return fail("socket gone");
  };
  ::testing::internal::CaptureStderr();
  // The clause's error must come back with its message unchanged, even though the prompt holds two
  // clauses.
  auto hits = prompt_search(input("What is my name? Where do I live?"), broken);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error().message(), "socket gone");
  EXPECT_TRUE(lines_starting(err, "[main-search]").empty()) << err;

  // A folder that does not exist: presence detection fails first.
  auto in = input("plan");
  // The empty record of asked clauses shows that detection failed before any search was made.
  in.cwd = dir_.path() / "missing";
  auto none = prompt_search(in, from({}));
  ASSERT_FALSE(none);
  EXPECT_TRUE(asked_.empty());
}

// The body on a real memory.db, with no runtime: the searches answer from
// the keyword leg.
class PromptSearchOnMemoryDb : public orv::testing::TeaMemoryDbTest {};

TEST_F(PromptSearchOnMemoryDb, PromptSearchGoesThroughTheCache) {
  PromptSearchInput in;
  in.cwd = dir_.path();
  in.prompt = "tea";
  in.handler_start = std::chrono::steady_clock::now();
  in.budget_ms = 60000;
  // Both handles are the fixture's single database, so the cache row counted below is in the same
  // file the search used.
  in.reader = db_;
  in.writer = db_;
  ::testing::internal::CaptureStderr();
  auto hits = prompt_search(in);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(hits) << hits.error().chain();
  EXPECT_EQ(hits->size(), 3u) << err;
  // One clause leaves one cache row, which shows that the overload without an injected search
  // really goes through the cache.
  EXPECT_EQ(orv::testing::one(*db_, "SELECT count(*) FROM memory_cache"), "1");
  EXPECT_EQ(lines_starting(err, "[main-search]").size(), 1u) << err;
}

}  // namespace
}  // namespace orv::prompt_hook
