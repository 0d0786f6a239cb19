// `orv-core board plan` and `board specify` through the built binary, the
// Claude stand-in answering on PATH: the report lines, the refusals, the
// time limit, and what the one-shot child was given (its command line,
// private folder and environment).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/board_project.h"
#include "support/claude_standin.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class BoardPlan : public ::testing::Test {
 protected:
  RunResult board(std::vector<std::string> args,
                  std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    RunOptions options;
    options.env = {{"CLAUDE_BIN", claude.program().string()}};
    for (auto& e : env) options.env.push_back(std::move(e));
    return p.board(std::move(args), options);
  }
  // Insertion order, which is also the order in which the plan report lists the new ids.
  std::vector<std::string> ids() { return p.texts("SELECT id FROM tasks ORDER BY rowid"); }
  // Writes the row directly, without the create command, so the task starts in triage. The title
  // "idea <id>" lets a test tell an untouched task from a rewritten one.
  std::string add_triage(const std::string& id, const std::string& body, int priority = 50) {
    p.exec("INSERT INTO tasks (id, title, body, status, priority) VALUES ('" + id + "', 'idea " +
           id + "', '" + body + "', 'triage', " + std::to_string(priority) + ")");
    return id;
  }

  BoardProject p;
  ClaudeStandin claude;
};

TEST_F(BoardPlan, CreatesTheTasksThroughOneSafeClaudeCall) {
  // deps_on_index counts from 0 within the same answer: API depends on Schema and UI on API, which
  // makes 3 tasks and 2 links.
  claude.plan({{"oneshot", claude::answer(R"([{"title":"Schema","body":"s"},
                                   {"title":"API","body":"a","deps_on_index":[0]},
                                   {"title":"UI","body":"u","deps_on_index":[1]}])")}});
  // Both secrets are planted in the command's own environment so that the checks below can show
  // they do not reach the child.
  RunResult r = board({"plan", "--text", "# Ship it"}, {{"ANTHROPIC_API_KEY", "sk-leak"},
                                                        {"ORV_TOKEN", "orv-leak"},
                                                        {"ORV_BOARD_LLM_TIMEOUT_SECS", "30"}});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto made = ids();
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(r.out, "✓ created 3 task(s), 2 link(s)\n  " + made[0] + "\n  " + made[1] + "\n  " +
                       made[2] + "\n");
  EXPECT_EQ(p.texts("SELECT DISTINCT status FROM tasks"), std::vector<std::string>{"todo"});

  auto records = claude.records("oneshot");
  ASSERT_EQ(records.size(), 1u);
  const json& rec = records[0];
  // The whole argument list is compared, which shows that the plan text is not on the command
  // line; it arrives on stdin, as checked below.
  EXPECT_EQ(rec["args"],
            json({"-p", "--model", "claude-haiku-4-5-20251001", "--output-format", "json"}));
  for (const auto& arg : rec["args"]) EXPECT_NE(arg, "--dangerously-skip-permissions");
  EXPECT_TRUE(rec["stdin"].get<std::string>().ends_with("Plan:\n# Ship it\n"));
  EXPECT_FALSE(rec["env"].contains("ANTHROPIC_API_KEY"));
  EXPECT_FALSE(rec["env"].contains("ORV_TOKEN"));
  const fs::path cwd = rec["cwd"].get<std::string>();
  // The child ran in a folder other than the project, and that folder is already removed when the
  // command returns.
  EXPECT_NE(cwd, p.dir());
  EXPECT_FALSE(fs::exists(cwd)) << cwd;
}

TEST_F(BoardPlan, RefusalsEndTheVerbAndWriteNothing) {
  // A well-formed answer with no tasks in it counts as a failure, not as an empty success.
  claude.plan({{"oneshot", claude::answer("[]")}});
  RunResult empty = board({"plan", "--text", "# plan"});
  EXPECT_EQ(empty.code, 1);
  EXPECT_NE(empty.err.find("planner returned 0 tasks — refusing to no-op"), std::string::npos)
      << empty.err;

  claude.plan({{"oneshot", claude::refuse("not logged in", 1)}});
  RunResult refused = board({"plan", "--text", "# plan"});
  EXPECT_EQ(refused.code, 1);
  // The message carries the child's exit code and its stderr with the length: "not logged in" is
  // 13 bytes.
  EXPECT_NE(refused.err.find(
                "plan LLM call: claude -p exited exit code: 1 (stderr 13 bytes: not logged in"),
            std::string::npos)
      << refused.err;
  EXPECT_TRUE(ids().empty());

  // The source is checked before board.db is opened, its blankness after.
  TempDir bare;
  // This folder has no board.db, so the error that comes back shows which check ran first.
  RunOptions elsewhere = in_project(bare.path());
  // The complaint is about the two sources, not the absent database, so this check comes first.
  RunResult both = run_orv({"board", "plan", "plan.md", "--text", "x"}, elsewhere);
  EXPECT_EQ(both.code, 1);
  EXPECT_NE(both.err.find("pass either a file path OR --text, not both"), std::string::npos)
      << both.err;
  // Blank text gets the database error, so the text has not been looked at by then.
  RunResult blank = run_orv({"board", "plan", "--text", "  "}, elsewhere);
  EXPECT_EQ(blank.code, 1);
  EXPECT_NE(blank.err.find("board.db not found"), std::string::npos) << blank.err;
  EXPECT_EQ(claude.records("oneshot").size(), 2u);
}

TEST_F(BoardPlan, AHangingClaudeIsStoppedAtTheLimit) {
  claude.plan({{"oneshot", claude::hang_oneshot(true)}});
  const auto started = std::chrono::steady_clock::now();
  RunResult r = board({"plan", "--text", "# plan"}, {{"ORV_BOARD_LLM_TIMEOUT_SECS", "1"}});
  // The limit is 1 s. The wide margin leaves room for stopping the child on a slow machine and
  // still catches a call that waits for the hanging child.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("plan LLM call: claude -p timed out after 1 s"), std::string::npos) << r.err;
  auto records = claude.records("oneshot");
  ASSERT_EQ(records.size(), 1u);
  // Signal 0 only asks whether the pid exists. A zombie would still answer, so this shows that the
  // child was reaped as well as stopped.
  EXPECT_NE(::kill(records[0]["pid"].get<pid_t>(), 0), 0) << "the stand-in outlived the call";
  // The private folder is removed after a timeout too, not just after a normal answer.
  EXPECT_FALSE(fs::exists(records[0]["cwd"].get<std::string>()));
  EXPECT_TRUE(ids().empty());
}

TEST_F(BoardPlan, SpecifyOneTaskOrADryRun) {
  const std::string id = add_triage("t_0000000a", "rough idea");
  claude.plan({{"oneshot",
                claude::answer(R"({"title":"Do it","body":"## Goal\ng","suggested_assignee":"ops",
                                             "estimated_runtime_seconds":600})")}});
  // A dry run does ask the model and prints its proposal, but the stored title stays as it was.
  RunResult dry = board({"specify", id, "--dry-run"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.out, "--- proposed for " + id +
                         " ---\ntitle: Do it\nbody:\n## Goal\ng\nsuggested_assignee: ops\n"
                         "estimated_runtime_seconds: 600\n");
  EXPECT_EQ(p.one("SELECT title FROM tasks WHERE id = '" + id + "'"), "idea " + id);

  RunResult applied = board({"specify", id});
  ASSERT_EQ(applied.code, 0) << applied.err;
  EXPECT_EQ(applied.out, "✓ specified task " + id + "\n");
  // In SQL, joining with a NULL gives NULL, so this one string also proves that the assignee and
  // the runtime were set. The status stays triage: specifying does not move the task on.
  EXPECT_EQ(p.one("SELECT title || '|' || status || '|' || assignee || '|' || max_runtime_seconds "
                  "FROM tasks"),
            "Do it|triage|ops|600");

  // Now it looks expanded: refused without --force, redone with it.
  RunResult again = board({"specify", id});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("task " + id +
                           " already looks expanded (Acceptance/Goal present). Pass --force to "
                           "re-specify."),
            std::string::npos)
      << again.err;
  RunResult forced = board({"specify", id, "--force"});
  EXPECT_EQ(forced.code, 0) << forced.err;

  RunResult neither = board({"specify"});
  EXPECT_EQ(neither.code, 1);
  EXPECT_NE(neither.err.find("pass a task id, or --all to sweep triage"), std::string::npos)
      << neither.err;
}

TEST_F(BoardPlan, SpecifySweepSkipsFailingTasksAndIgnoresForce) {
  const std::string good = add_triage("t_0000000b", "rough", 90);
  // The Goal heading makes this task look expanded before any model has touched it.
  const std::string expanded = add_triage("t_0000000c", "## Goal already", 80);
  // A sweep covers triage only, so this row must come through unchanged.
  p.exec("INSERT INTO tasks (id, title, status) VALUES ('t_0000000d', 'not triage', 'todo')");
  claude.plan({{"oneshot", claude::answer(R"({"title":"Specified","body":"## Context\nc"})")}});

  // The expanded task is missing from the count and the list. Nothing is stored, so the sweep
  // after this one still finds the rough body.
  RunResult dry = board({"specify", "--all", "--dry-run"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.out, "--- 1 task(s) (dry-run) ---\n\n[" + good + "] Specified\n## Context\nc\n");

  // With --all, --force does not lift the refusal. One refused task neither stops the sweep nor
  // changes the exit code.
  RunResult r = board({"specify", "--all", "--force"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "✓ specified 1 triage task(s)\n");
  EXPECT_NE(r.err.find("[specify] task " + expanded + " failed: task " + expanded +
                       " already looks expanded"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(p.texts("SELECT title FROM tasks ORDER BY id"),
            (std::vector<std::string>{"Specified", "idea " + expanded, "not triage"}));
  // Two sweeps of one task each reached the model; the refused task never did.
  EXPECT_EQ(claude.records("oneshot").size(), 2u);
}

}  // namespace
}  // namespace orv::testing
