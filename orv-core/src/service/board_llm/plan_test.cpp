// The planner over a real board.db, with the model's answer given by the
// test: the prompt, the source rules, the caps, both passes, the warnings,
// the event and the all-or-nothing write.
#include "board_llm/plan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/board_store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::board::plan {
namespace {

using testing::BoardStore;

// Answers every prompt with `answer` and keeps the prompts it was given.
struct FakeModel {
  // Read when the model is asked, not when ask() is called, so a test may change it between runs.
  std::string answer;
  std::vector<std::string> prompts;
  // The returned function holds a pointer to this object, which must outlive it.
  Answerer ask() {
    return [this](std::string_view prompt) -> Result<std::string> {
      // Copies the prompt, because the view may not outlive the call.
      prompts.emplace_back(prompt);
      // Lets a test give an answer wrapped in a code fence and still have it parsed.
      return strip_json_fence(answer);
    };
  }
};

// Collects what the planner prints, one string per sink, so tests can compare the whole output and
// the order of its lines. The sinks write through this object and must not outlive it.
struct Printed {
  std::string out;
  std::string err;
  PlanSinks sinks() {
    return {[this](std::string_view t) { out += t; }, [this](std::string_view t) { err += t; }};
  }
};

// Builds n tasks with only the required members, for the cap tests: 0 gives "[]" and 2 gives two
// objects with one comma between them.
std::string tasks_json(std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i)
    out += (i ? "," : "") + std::string(R"({"title":"t","body":"b"})");
  return out + "]";
}

// Runs plan_tasks against a real store with the fake model and the collecting sinks. Each test
// sets model.answer, calls run, then checks the printed text and the rows left in the store.
class Planner : public ::testing::Test {
 protected:
  // Keeps a model name set in the caller's environment out of the tests, as the event payload
  // records the name in use.
  void SetUp() override { env.set("ORV_BOARD_LLM_MODEL", nullptr); }
  Status run(std::string_view source, bool dry_run = false, std::size_t cap = 30) {
    return plan_tasks(store.db(), source, dry_run, cap, printed.sinks(), model.ask());
  }
  // Insertion order, which is the answer's order, so element i is the id of the answer's task i.
  std::vector<std::string> ids() { return store.texts("SELECT id FROM tasks ORDER BY rowid"); }
  // The number comes back as text, so callers compare it with strings such as "3".
  std::string count(std::string_view table) {
    return store.one("SELECT count(*) FROM " + std::string(table));
  }

  testing::EnvGuard env;
  BoardStore store;
  FakeModel model;
  Printed printed;
};

// Spells out the full text, so any change of wording shows up here. It also proves that the
// doubled braces of the format come out single and that a line break follows the source.
TEST(PlanPrompt, IsTheFixedTemplateWithCapAndSource) {
  EXPECT_EQ(
      plan_prompt(12, "# Plan\n- a"),
      "You are a kanban planner. Given a project plan in markdown, output a JSON array of tasks\n"
      "ordered for parallel execution where possible.\n"
      "\n"
      "Schema:\n"
      "[\n"
      "  {\n"
      "    \"title\": \"≤80 chars, imperative\",\n"
      "    \"body\": \"markdown with ## Context / ## Goal / ## Acceptance Criteria\",\n"
      "    \"deps_on_index\": [0, 2],\n"
      "    \"suggested_assignee\": null or string,\n"
      "    \"priority\": 1-100 (default 50)\n"
      "  },\n"
      "  ...\n"
      "]\n"
      "\n"
      "Rules:\n"
      "- Each task must be independently completable.\n"
      "- Decompose to ≤30-minute units where reasonable.\n"
      "- ≤12 tasks total.\n"
      "- No prose. No code fences. JSON array only.\n"
      "\n"
      "Plan:\n"
      "# Plan\n- a\n");
}

// Checks the outer message alone; for the two file failures the cause beneath it is not compared.
TEST(PlanSource, FileOrTextButNotBothNorNeither) {
  testing::TempDir dir;
  const auto good = dir.path() / "plan.md";
  std::ofstream(good) << "# Plan\n";
  const auto bad = dir.path() / "latin1.md";
  // The byte 0xE9 opens a three-byte sequence in UTF-8, and the line break after it cannot
  // continue one, so the file is invalid.
  std::ofstream(bad) << "caf\xe9\n";

  EXPECT_EQ(plan_source(std::nullopt, std::nullopt).error().message(),
            "need a file path or --text");
  EXPECT_EQ(plan_source(good, std::string("x")).error().message(),
            "pass either a file path OR --text, not both");
  EXPECT_EQ(plan_source(dir.path() / "missing.md", std::nullopt).error().message(),
            "read plan from " + (dir.path() / "missing.md").string());
  EXPECT_EQ(plan_source(bad, std::nullopt).error().message(), "read plan from " + bad.string());
  EXPECT_EQ(plan_source(good, std::nullopt).value(), "# Plan\n");
  // Inline text comes back untouched, outer blanks included.
  EXPECT_EQ(plan_source(std::nullopt, std::string("  raw  ")).value(), "  raw  ");
}

// Covers a forward reference (A waits for B), a repeated position and priorities outside the range
// the prompt names. A makes 1 link call and C makes 3, hence the 4 reported, while only 3 distinct
// links are stored.
TEST_F(Planner, CreatesLinksAndRecordsTheDecomposition) {
  model.answer = R"(```json
[{"title":"Build A","body":"ba","deps_on_index":[1],"priority":500},
 {"title":"Build B","body":"bb","suggested_assignee":"ops"},
 {"title":"Build C","body":"bc","deps_on_index":[0,1,1],"priority":-3}]
```)";
  ASSERT_TRUE(run("  # the plan  ")) << printed.err;
  ASSERT_EQ(model.prompts.size(), 1u);
  // The source reaches the prompt untrimmed, with just the template's own line break added.
  EXPECT_TRUE(model.prompts[0].ends_with("Plan:\n  # the plan  \n"));

  const auto made = ids();
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(printed.out, "✓ created 3 task(s), 4 link(s)\n  " + made[0] + "\n  " + made[1] +
                             "\n  " + made[2] + "\n");
  EXPECT_EQ(printed.err, "");
  for (const auto& id : made) EXPECT_EQ(id.size(), 10u) << id;

  // Priorities 500 and -3 are stored as given, and B, which names none, gets 50. The planner sets
  // no workspace or board, so those columns show the store's defaults.
  EXPECT_EQ(
      store.texts("SELECT title || '|' || status || '|' || priority || '|' || ifnull(assignee,'-') "
                  "|| '|' || workspace || '|' || board_id FROM tasks ORDER BY rowid"),
      (std::vector<std::string>{"Build A|todo|500|-|scratch|default",
                                "Build B|todo|50|ops|scratch|default",
                                "Build C|todo|-3|-|scratch|default"}));
  // One distinct value means that all three creations carry the same actor.
  EXPECT_EQ(store.texts("SELECT DISTINCT actor FROM task_events WHERE kind = 'created'"),
            std::vector<std::string>{"cli:plan"});
  // The duplicate position is linked once but counted twice.
  EXPECT_EQ(count("task_links"), "3");
  // Fixes the direction of a link: B, the dependency, is the parent and A, which waits for it, is
  // the child.
  EXPECT_EQ(store.one("SELECT count(*) FROM task_links WHERE parent_id = '" + made[1] +
                      "' AND child_id = '" + made[0] + "'"),
            "1");
  // On the first task of the answer, though it has a dependency.
  EXPECT_EQ(
      store.one(
          "SELECT task_id || ' ' || actor || ' ' || payload_json FROM task_events WHERE kind = "
          "'plan_decomposed'"),
      made[0] +
          R"( cli {"links_created":4,"model":"claude-haiku-4-5-20251001","source":"plan","task_count":3})");
}

// Takes each way a dependency can be dropped: task 0 names itself, task 1 names 0 after 0 was
// linked to wait for 1, and positions 7 and 3 lie outside the three tasks. The warnings come in
// the order the second pass meets them.
TEST_F(Planner, BadDependenciesWarnAndTheRestGoesOn) {
  env.set("ORV_BOARD_LLM_MODEL", "m-1");
  model.answer = R"([{"title":"a","body":"x","deps_on_index":[0,1]},
                     {"title":"b","body":"y","deps_on_index":[0,7]},
                     {"title":"c","body":"z","deps_on_index":[3]}])";
  ASSERT_TRUE(run("plan"));
  const auto made = ids();
  ASSERT_EQ(made.size(), 3u);
  // a waits for b, so b -> a closes a cycle and is refused; the count is 1.
  EXPECT_EQ(printed.err, "[plan] task " + made[0] + " has invalid dep_idx 0, skipping\n" +
                             "[plan] add_link " + made[0] + "→" + made[1] + " failed: cycle: " +
                             made[1] + " already reaches " + made[0] + " transitively\n" +
                             "[plan] task " + made[1] + " has invalid dep_idx 7, skipping\n" +
                             "[plan] task " + made[2] + " has invalid dep_idx 3, skipping\n");
  EXPECT_TRUE(printed.out.starts_with("✓ created 3 task(s), 1 link(s)\n"));
  EXPECT_EQ(count("task_links"), "1");
  // Refused links are left out of the recorded count, and the model name now comes from the
  // environment.
  EXPECT_EQ(store.one("SELECT payload_json FROM task_events WHERE kind = 'plan_decomposed'"),
            R"({"links_created":1,"model":"m-1","source":"plan","task_count":3})");
}

// The cases share one store, so the counts after the loop show that none of them wrote anything.
TEST_F(Planner, RefusalsWriteNothing) {
  struct Case {
    std::string answer;
    std::size_t cap;
    std::string error;
  };
  // Both sides of the cap rule appear here: the default of 30 passed by one, and a smaller cap
  // given by the caller. The last answer is not JSON, so its failure is reported under the call's
  // context.
  const std::vector<Case> cases = {
      {"[]", 30, "planner returned 0 tasks — refusing to no-op"},
      {tasks_json(31), 30, "planner returned 31 tasks (cap is 30)"},
      {tasks_json(3), 2, "planner returned 3 tasks (cap is 2)"},
      {"no json here", 30, "plan LLM call"},
  };
  for (const Case& c : cases) {
    model.answer = c.answer;
    auto done = run("plan", false, c.cap);
    ASSERT_FALSE(done) << c.error;
    EXPECT_EQ(done.error().message(), c.error);
  }
  EXPECT_EQ(count("tasks"), "0");
  EXPECT_EQ(printed.out, "");

  // Taken before the blank run, so the comparison after it is not thrown off by the prompts of the
  // loop above.
  const std::size_t asked = model.prompts.size();
  auto blank = run(" \n\t ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "plan source is empty");
  EXPECT_EQ(model.prompts.size(), asked) << "a blank source never reaches the model";

  // Uses an answerer that fails by itself instead of the fake model, to show that its error is
  // kept as the cause: chain() joins context and cause with ": ".
  auto failing = plan_tasks(store.db(), "plan", false, 30, printed.sinks(),
                            [](std::string_view) -> Result<std::string> {
                              return fail("claude -p timed out after 1 s");
                            });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().chain(), "plan LLM call: claude -p timed out after 1 s");
}

// The boundary of the cap: the check is "greater than", so 30 of 30 pass.
TEST_F(Planner, ExactlyTheCapIsAccepted) {
  model.answer = tasks_json(30);
  ASSERT_TRUE(run("plan"));
  EXPECT_EQ(count("tasks"), "30");
}

// Position 2 does not exist among two tasks, yet it is listed as given, because dependencies are
// checked only while linking.
TEST_F(Planner, DryRunAsksTheModelAndWritesNothing) {
  model.answer =
      R"([{"title":"First","body":"b"},{"title":"Second","body":"b","deps_on_index":[0,2],"priority":7}])";
  ASSERT_TRUE(run("plan", true));
  EXPECT_EQ(model.prompts.size(), 1u);
  EXPECT_EQ(printed.out,
            "--- 2 task(s) (dry-run) ---\n"
            "  [0] First (deps: [], priority: 50)\n"
            "  [1] Second (deps: [0, 2], priority: 7)\n");
  EXPECT_EQ(count("tasks"), "0");
  // No row at all, not even a "created" event, since the transaction is never entered.
  EXPECT_EQ(count("task_events"), "0");
}

TEST_F(Planner, AFailedCreationUndoesTheWholePlan) {
  // Makes one chosen insert fail. SQLite ties a temp trigger to the connection that made it, so it
  // has to be created on the one the planner writes through.
  store.exec(
      "CREATE TEMP TRIGGER refuse_boom BEFORE INSERT ON main.tasks WHEN NEW.title = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'no boom'); END;");
  // The failing task is third: two rows are already inserted when it aborts, and the two after it
  // are never tried.
  model.answer = R"([{"title":"a","body":"b"},{"title":"c","body":"d","deps_on_index":[0]},
                     {"title":"boom","body":"e"},{"title":"f","body":"g"},{"title":"h","body":"i"}])";
  auto done = run("plan");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "create task");
  // The trigger's own text survives beneath the "create task" context.
  EXPECT_NE(done.error().chain().find("no boom"), std::string::npos) << done.error().chain();
  // The first two tasks went in without error, so zero here proves the rollback and not just an
  // early stop.
  EXPECT_EQ(count("tasks"), "0");
  EXPECT_EQ(count("task_links"), "0");
  EXPECT_EQ(count("task_events"), "0");
  EXPECT_EQ(printed.out, "");
}

}  // namespace
}  // namespace orv::board::plan
