/*
 * Checks how a task's run rows add up to a spend and how that spend is judged against the task's
 * caps. Each table case rebuilds the task t_a and its runs with raw SQL, then asks the store for
 * task_spend and check_budget and compares both with the expected values. The fixture also keeps a
 * costly run of another task in the tables, so a sum that missed its task filter would show up in
 * the results. The remaining tests cover a run still open, an id that names no task, and the exact
 * JSON text of both results.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board_database.h"
#include "support/board_store.h"
#include "util/json_instances.h"

namespace orv::board {
namespace {

using Check = BudgetCheck;
using Exceeded = BudgetCheck::Exceeded;
using Soft = BudgetCheck::SoftWarning;

class BoardBudget : public ::testing::Test {
 protected:
  BoardBudget() {
    // Another task's run, which no sum over t_a may count.
    board_.exec(
        "INSERT INTO tasks (id, title) VALUES ('t_other', 'Other');"
        "INSERT INTO task_runs (id, task_id, attempt_no, started_at, ended_at, usd_spent, tokens_used) "
        "VALUES ('r_other', 't_other', 1, '2026-01-01 00:00:00', '2026-01-01 01:00:00', 50.0, 5000);");
  }

  // A fresh t_a with the given cap columns ("budget_usd_cap = 1.0, ...").
  void reset_task(const std::string& caps) {
    // Runs are deleted before their task, so none is left pointing at a missing row, and a case
    // never adds up the runs of the case before it.
    board_.exec("DELETE FROM task_runs WHERE task_id = 't_a'; DELETE FROM tasks WHERE id = 't_a';"
                "INSERT INTO tasks (id, title) VALUES ('t_a', 'A');");
    // The text is pasted in as the SET list, so an empty one would leave a statement that does not
    // parse. Columns it does not name keep what the insert gave them.
    if (!caps.empty()) board_.exec("UPDATE tasks SET " + caps + " WHERE id = 't_a';");
  }
  // An ended run of t_a lasting `seconds` (fractions allowed).
  void add_run(double usd, std::int64_t tokens, double seconds) {
    // Static, so it counts on across cases and tests and no run id comes twice. It also serves as
    // attempt_no, which therefore need not start at 1 for a case.
    static int n = 0;
    const std::string id = "r_" + std::to_string(++n);
    // %f keeps milliseconds in ended_at: 1.6 seconds is stored as 00:00:01.600. A format with
    // whole seconds would lose the fraction that the truncation cases depend on.
    board_.exec("INSERT INTO task_runs (id, task_id, attempt_no, started_at, ended_at, usd_spent, tokens_used) "
                "VALUES ('" + id + "', 't_a', " + std::to_string(n) + ", '2026-01-01 00:00:00', "
                "strftime('%Y-%m-%d %H:%M:%f', '2026-01-01 00:00:00', '+" + std::to_string(seconds) +
                " seconds'), " + std::to_string(usd) + ", " + std::to_string(tokens) + ");");
  }

  orv::testing::BoardStore board_;
};

TEST_F(BoardBudget, TheRuleOverCapsAndSpends) {
  struct Run {
    double usd;
    std::int64_t tokens;
    double seconds;
  };
  struct Case {
    const char* name;
    std::string caps;
    std::vector<Run> runs;
    TaskSpend spend;
    Check expected;
  };
  // The dollar amounts spent are binary fractions, so their sums are exact: 0.25 + 0.375 is 0.625,
  // past the soft 0.5 and below the cap of 1.0. An empty last member is a default Check, meaning
  // within budget. A cap counts as exceeded once spend equals it, which is why a cap of 0 trips
  // without any run while a spend of -0.5 does not.
  const Case cases[] = {
      {"no caps, no runs", "", {}, {0.0, 0, 0}, {}},
      {"below every cap", "budget_usd_cap = 1.0, budget_tokens_cap = 101, budget_runtime_seconds_cap = 11",
       {{0.5, 100, 10.5}}, {0.5, 100, 10}, {}},
      {"soft threshold reached", "budget_usd_cap = 1.0, budget_usd_soft_cap = 0.5",
       {{0.25, 1, 1.5}, {0.375, 1, 1.5}}, {0.625, 2, 2}, {Soft{0.625, 0.5}}},
      {"soft threshold already warned", "budget_usd_cap = 1.0, budget_usd_soft_cap = 0.5, budget_soft_warned = 1",
       {{0.625, 0, 0}}, {0.625, 0, 0}, {}},
      {"dollar cap reached exactly", "budget_usd_cap = 1.0, budget_usd_soft_cap = 0.5", {{1.0, 0, 0}},
       {1.0, 0, 0}, {Exceeded{CapKind::Usd, 1.0, 1.0}}},
      {"dollars before tokens", "budget_usd_cap = 1.0, budget_tokens_cap = 10", {{2.0, 500, 0}}, {2.0, 500, 0},
       {Exceeded{CapKind::Usd, 2.0, 1.0}}},
      {"tokens before runtime", "budget_tokens_cap = 1200, budget_runtime_seconds_cap = 1", {{0.0, 1200, 90.5}},
       {0.0, 1200, 90}, {Exceeded{CapKind::Tokens, 1200.0, 1200.0}}},
      {"a hard cap before the soft warning", "budget_usd_soft_cap = 0.1, budget_runtime_seconds_cap = 5",
       {{0.5, 0, 5.5}}, {0.5, 0, 5}, {Exceeded{CapKind::RuntimeSecs, 5.0, 5.0}}},
      {"token cap of 0 without runs", "budget_tokens_cap = 0", {}, {0.0, 0, 0},
       {Exceeded{CapKind::Tokens, 0.0, 0.0}}},
      {"dollar cap of 0 without runs", "budget_usd_cap = 0", {}, {0.0, 0, 0}, {Exceeded{CapKind::Usd, 0.0, 0.0}}},
      // Each run is truncated before the sum: 1 + 1, not 3.2 -> 3.
      {"two 1.6 s runs stay under 3", "budget_runtime_seconds_cap = 3", {{0, 0, 1.6}, {0, 0, 1.6}}, {0.0, 0, 2}, {}},
      {"two 1.6 s runs reach 2", "budget_runtime_seconds_cap = 2", {{0, 0, 1.6}, {0, 0, 1.6}}, {0.0, 0, 2},
       {Exceeded{CapKind::RuntimeSecs, 2.0, 2.0}}},
      {"negative spend", "budget_usd_cap = 0", {{-0.5, -3, 0}}, {-0.5, -3, 0}, {}},
      // Whole seconds count whole, though the day fraction is a little short.
      {"whole-second runs count whole", "budget_runtime_seconds_cap = 62", {{0, 0, 1}, {0, 0, 60}, {0, 0, 1}},
       {0.0, 0, 62}, {Exceeded{CapKind::RuntimeSecs, 62.0, 62.0}}},
  };
  for (const auto& c : cases) {
    reset_task(c.caps);
    for (const auto& r : c.runs) add_run(r.usd, r.tokens, r.seconds);
    auto spend = board_.db().task_spend("t_a");
    // A failed read ends the whole test, since the result is dereferenced next; a wrong value is
    // only reported and the later cases still run.
    ASSERT_TRUE(spend) << c.name << ": " << spend.error().chain();
    EXPECT_EQ(*spend, c.spend) << c.name << ": " << to_json(*spend).dump();
    auto check = board_.db().check_budget("t_a");
    ASSERT_TRUE(check) << c.name << ": " << check.error().chain();
    EXPECT_EQ(*check, c.expected) << c.name << ": " << to_json(*check).dump();
  }
}

TEST_F(BoardBudget, AnOpenRunCountsToNow) {
  reset_task("budget_runtime_seconds_cap = 3000");
  board_.exec("INSERT INTO task_runs (id, task_id, attempt_no, started_at) "
              "VALUES ('r_open', 't_a', 1, datetime('now', '-3600 seconds'));");
  auto spend = board_.db().task_spend("t_a");
  ASSERT_TRUE(spend) << spend.error().chain();
  // The run started 3600 seconds ago and has no ended_at, so it is measured to the current time.
  // The upper bound leaves five seconds for a slow machine between the insert and the read.
  EXPECT_GE(spend->runtime_secs, 3599);
  EXPECT_LE(spend->runtime_secs, 3605);
  auto check = board_.db().check_budget("t_a");
  ASSERT_TRUE(check) << check.error().chain();
  // get_if gives null when the state holds another alternative, so the assertion has to come
  // before kind is read.
  auto* hard = std::get_if<Exceeded>(&check->state);
  ASSERT_NE(hard, nullptr) << to_json(*check).dump();
  EXPECT_EQ(hard->kind, CapKind::RuntimeSecs);
}

TEST_F(BoardBudget, AnUnknownTaskIsWithinBudgetAndSpendsNothing) {
  auto check = board_.db().check_budget("t_missing");
  ASSERT_TRUE(check) << check.error().chain();
  EXPECT_TRUE(check->within());
  // A sum without GROUP BY yields one row even when nothing matches, so the unknown id reads as
  // zeros and not as the no-rows error.
  auto spend = board_.db().task_spend("t_missing");
  ASSERT_TRUE(spend) << spend.error().chain();
  EXPECT_EQ(*spend, (TaskSpend{0.0, 0, 0}));
}

TEST_F(BoardBudget, JsonFormsKeepTheirDeclaredOrder) {
  struct Case {
    Check check;
    const char* json;
  };
  const Case cases[] = {
      {{}, R"({"state":"ok"})"},
      {{Soft{0.6, 0.5}}, R"({"state":"soft_warn","used":0.6,"soft":0.5})"},
      {{Exceeded{CapKind::Usd, 2.5, 2.0}}, R"({"state":"hard_exceeded","kind":"usd","used":2.5,"cap":2.0})"},
      {{Exceeded{CapKind::Tokens, 1200.0, 1000.0}},
       R"({"state":"hard_exceeded","kind":"tokens","used":1200.0,"cap":1000.0})"},
      {{Exceeded{CapKind::RuntimeSecs, 7.0, 5.0}},
       R"({"state":"hard_exceeded","kind":"runtime_secs","used":7.0,"cap":5.0})"},
  };
  // Comparing the dumped text pins key order and number form as well as values: a token count
  // prints as 1200.0 inside Exceeded, which holds doubles, but as 1200 in TaskSpend.
  for (const auto& c : cases) EXPECT_EQ(to_json(c.check).dump(), c.json);
  EXPECT_EQ(to_json(TaskSpend{0.1, 1200, 3}).dump(), R"({"usd":0.1,"tokens":1200,"runtime_secs":3})");
  // The spend of a task without runs reads its COALESCEd integer 0 as a real.
  reset_task("");
  auto spend = board_.db().task_spend("t_a");
  ASSERT_TRUE(spend) << spend.error().chain();
  EXPECT_EQ(to_json(*spend).dump(), R"({"usd":0.0,"tokens":0,"runtime_secs":0})");
}

}  // namespace
}  // namespace orv::board
