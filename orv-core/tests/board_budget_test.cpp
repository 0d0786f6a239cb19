// `orv-core board budget set|report` and `board run-spend` through the built
// binary on a real board.db: the lines and documents they print, what they
// store, and their refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/board_project.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {

using Args = std::vector<std::string>;

constexpr const char* kTask = "t_0000b0d1";
constexpr const char* kRun = "r_0000b0d2";

class BoardBudgetVerbs : public ::testing::Test {
 protected:
  BoardBudgetVerbs() {
    p_.exec(std::string("INSERT INTO tasks (id, title) VALUES ('") + kTask + "', 'Write docs')");
  }
  // The four cap columns and the warned flag, "NULL" for none.
  std::string caps() const {
    return p_.one(std::string("SELECT ifnull(budget_usd_cap, 'NULL') || ' ' || ifnull(budget_usd_soft_cap, 'NULL') "
                              "|| ' ' || ifnull(budget_tokens_cap, 'NULL') || ' ' || "
                              "ifnull(budget_runtime_seconds_cap, 'NULL') || ' ' || budget_soft_warned "
                              "FROM tasks WHERE id = '") + kTask + "'");
  }

  BoardProject p_;
};

TEST_F(BoardBudgetVerbs, SetWritesTheGivenCapsAndClearWipesAll) {
  struct Step {
    Args args;
    std::string line;
    std::string caps;
  };
  const std::string id = kTask;
  const Step steps[] = {
      {{"--usd-cap", "2.5", "--tokens-cap", "1000"}, "budget caps updated on " + id, "2.5 NULL 1000 NULL 0"},
      // Only what is given changes; values are stored as given.
      {{"--usd-soft-cap=-1", "--runtime-secs-cap", "0"}, "budget caps updated on " + id, "2.5 -1.0 1000 0 0"},
      {{}, "budget caps updated on " + id, "2.5 -1.0 1000 0 0"},
      {{"--clear", "--usd-cap", "5"}, "cleared all budget caps on " + id, "NULL NULL NULL NULL 0"},
  };
  for (const auto& s : steps) {
    Args args{"budget", "set", id};
    args.insert(args.end(), s.args.begin(), s.args.end());
    auto r = p_.board(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, s.line + "\n");
    EXPECT_EQ(caps(), s.caps) << s.line;
  }
  auto help = p_.board({"budget", "set", "--help"});
  EXPECT_TRUE(help.out.starts_with("Set or clear caps. Use --clear-X to wipe a single cap; pass --X to set\n"))
      << help.out;
  // The warned flag is the dispatcher's: clearing the caps leaves it.
  p_.exec(std::string("UPDATE tasks SET budget_soft_warned = 1, budget_usd_cap = 3 WHERE id = '") + kTask + "'");
  auto r = p_.board({"budget", "set", kTask, "--clear"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(caps(), "NULL NULL NULL NULL 1");
}

TEST_F(BoardBudgetVerbs, SetOnAnUnknownTask) {
  // Nothing to write: no statement runs, so the line is printed.
  auto r = p_.board({"budget", "set", "t_nope"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "budget caps updated on t_nope\n");
  for (const Args& extra : {Args{"--usd-cap", "1"}, Args{"--clear"}}) {
    Args args{"budget", "set", "t_nope"};
    args.insert(args.end(), extra.begin(), extra.end());
    r = p_.board(args);
    EXPECT_EQ(r.code, 1) << extra.front();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: task 't_nope' not found\n") << extra.front();
  }
}

TEST_F(BoardBudgetVerbs, ReportOfATaskWithoutRunsOrCaps) {
  auto r = p_.board({"budget", "report", kTask});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, std::string("budget report — ") + kTask + " (Write docs)\n" +
                       "  spend:\n"
                       "    usd           = $0.0000\n"
                       "    tokens        = 0\n"
                       "    runtime_secs  = 0\n"
                       "  caps:\n"
                       "    {\"runtime_secs_cap\":null,\"soft_warned\":false,\"tokens_cap\":null,\"usd_cap\":null,"
                       "\"usd_soft_cap\":null}\n"
                       "  state: {\"state\":\"ok\"}\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(BoardBudgetVerbs, ReportWithSpendAndCapsInBothForms) {
  p_.exec(std::string("UPDATE tasks SET budget_usd_cap = 2, budget_usd_soft_cap = 0.25, budget_tokens_cap = 1000, "
                      "budget_runtime_seconds_cap = 600, budget_soft_warned = 1 WHERE id = '") + kTask + "';" +
          "INSERT INTO task_runs (id, task_id, attempt_no, started_at, ended_at, usd_spent, tokens_used) VALUES "
          "('r_1', '" + kTask + "', 1, '2026-01-01 00:00:00', '2026-01-01 00:00:07.5', 0.5, 700), "
          "('r_2', '" + kTask + "', 2, '2026-01-01 00:01:00', '2026-01-01 00:01:05.5', 0.125, 500)");
  auto r = p_.board({"budget", "report", kTask, "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, std::string("{\n") +
                       "  \"task_id\": \"" + kTask + "\",\n"
                       "  \"title\": \"Write docs\",\n"
                       "  \"spend\": {\n"
                       "    \"usd\": 0.625,\n"
                       "    \"tokens\": 1200,\n"
                       "    \"runtime_secs\": 12\n"
                       "  },\n"
                       "  \"caps\": {\n"
                       "    \"runtime_secs_cap\": 600,\n"
                       "    \"soft_warned\": true,\n"
                       "    \"tokens_cap\": 1000,\n"
                       "    \"usd_cap\": 2.0,\n"
                       "    \"usd_soft_cap\": 0.25\n"
                       "  },\n"
                       "  \"state\": {\n"
                       "    \"state\": \"hard_exceeded\",\n"
                       "    \"kind\": \"tokens\",\n"
                       "    \"used\": 1200.0,\n"
                       "    \"cap\": 1000.0\n"
                       "  }\n"
                       "}\n");
  r = p_.board({"budget", "report", kTask});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\n    usd           = $0.6250\n    tokens        = 1200\n    runtime_secs  = 12\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n  state: {\"state\":\"hard_exceeded\",\"kind\":\"tokens\",\"used\":1200.0,\"cap\":1000.0}\n"),
            std::string::npos)
      << r.out;

  r = p_.board({"budget", "report", "t_nope"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: task 't_nope' not found\n");
}

TEST_F(BoardBudgetVerbs, RunSpendAddsToTheRun) {
  p_.exec(std::string("INSERT INTO task_runs (id, task_id, attempt_no) VALUES ('") + kRun + "', '" + kTask + "', 1)");
  struct Step {
    Args args;
    std::string line;
    std::string stored;
  };
  const std::string run = kRun;
  const Step steps[] = {
      {{}, "reported spend on " + run + ": +0 tokens / +$0.0000", "0 0.0"},
      {{"--tokens", "150", "--usd", "0.12345"}, "reported spend on " + run + ": +150 tokens / +$0.1235", "150 0.12345"},
      {{"--tokens", "150", "--usd", "0.12345"}, "reported spend on " + run + ": +150 tokens / +$0.1235", "300 0.2469"},
      {{"--tokens=-100"}, "reported spend on " + run + ": +-100 tokens / +$0.0000", "200 0.2469"},
  };
  for (const auto& s : steps) {
    Args args{"run-spend", run};
    args.insert(args.end(), s.args.begin(), s.args.end());
    auto r = p_.board(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, s.line + "\n");
    EXPECT_EQ(p_.one("SELECT tokens_used || ' ' || usd_spent FROM task_runs WHERE id = '" + run + "'"), s.stored);
  }
  auto r = p_.board({"run-spend", "r_nope", "--tokens", "5"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: run 'r_nope' not found\n");
}

TEST_F(BoardBudgetVerbs, EveryVerbRefusesAMissingBoard) {
  TempDir empty;
  for (const Args& args : {Args{"budget", "set", kTask, "--usd-cap", "1"}, Args{"budget", "report", kTask},
                           Args{"run-spend", kRun}, Args{"templates", "list"}, Args{"templates", "show", "x"},
                           Args{"templates", "create", "x", "--stages", "[{}]"}, Args{"templates", "archive", "x"}}) {
    Args full{"board"};
    full.insert(full.end(), args.begin(), args.end());
    auto r = run_orv(full, in_project(empty.path()));
    EXPECT_EQ(r.code, 1) << args[0] << " " << args[1];
    EXPECT_EQ(r.err, "Error: board.db not found at " + (empty.path() / "board.db").string() +
                         "; run `./do board migrate --init` first\n")
        << args[0] << " " << args[1];
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(empty.path() / "board.db"));
}

}  // namespace
}  // namespace orv::testing
