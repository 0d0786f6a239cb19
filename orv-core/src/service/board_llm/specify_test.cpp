// The specifier over a real board.db, with the model's answer given by the
// test: the prompt and its assignee hint, the expanded-body guard, the
// patch, the event, dry runs and failures.
#include "board_llm/specify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/board_store.h"
#include "support/scoped_env.h"

namespace orv::board::specify {
namespace {

using testing::BoardStore;

// Exercises specify_task against a real store, with the model replaced by a function that returns
// the answer member and records each prompt. Tests add a task, set answer if the default will not
// do, call run, and compare the report, the stored row and the events. Failures inside the store
// are provoked with temp triggers.
class Specifier : public ::testing::Test {
 protected:
  void SetUp() override { env.set("ORV_BOARD_LLM_MODEL", nullptr); }

  // Creates a task through the store itself. EXPECT does not stop the test, so after a failed
  // creation the caller goes on with an empty id.
  std::string add_task(std::string title, std::optional<std::string> body,
                       TaskStatus status = TaskStatus::Triage,
                       std::optional<std::string> assignee = std::nullopt) {
    NewTask t;
    t.title = std::move(title);
    t.body = std::move(body);
    t.status = status;
    t.assignee = std::move(assignee);
    t.actor = "test";
    auto made = store.db().create_task(t);
    EXPECT_TRUE(made) << made.error().chain();
    return made ? made->id : "";
  }
  // Reads answer at call time, so a test can change it between runs on the same fixture. A code
  // fence around it is removed first.
  Answerer ask() {
    return [this](std::string_view prompt) -> Result<std::string> {
      prompts.emplace_back(prompt);
      return strip_json_fence(answer);
    };
  }
  Result<SpecifyReport> run(const std::string& id, bool dry_run = false, bool force = false) {
    return specify_task(store.db(), id, dry_run, force, ask());
  }
  // Puts the columns a patch may touch, and the status it must not, into one string: title, body,
  // status, assignee, runtime limit. A null shows as "-".
  std::string row(const std::string& id) {
    return store.one(
        "SELECT title || '|' || ifnull(body,'-') || '|' || status || '|' || ifnull(assignee,'-') "
        "|| "
        "'|' || ifnull(max_runtime_seconds,'-') FROM tasks WHERE id = '" +
        id + "'");
  }
  // Counts events of every kind for the task, so compare it with an earlier reading instead of a
  // fixed number.
  std::string events(const std::string& id) {
    return store.one("SELECT count(*) FROM task_events WHERE task_id = '" + id + "'");
  }

  testing::EnvGuard env;
  BoardStore store;
  // Only the required members. Its body holds "## Goal", so a second run on a task patched with it
  // needs force.
  std::string answer = R"({"title":"New title","body":"## Goal\nthing"})";
  std::vector<std::string> prompts;
};

// The doubled backslashes check that the prompt holds a literal \n and not a line break.
TEST(SpecifyPrompt, IsTheFixedTemplate) {
  EXPECT_EQ(specify_prompt("ann, bob", "fix login", "it breaks"),
            "You are a kanban task editor. Given a one-line idea, produce a structured task spec.\n"
            "Output STRICT JSON with this exact shape:\n"
            "{\n"
            "  \"title\": \"≤80 chars, imperative\",\n"
            "  \"body\": \"markdown with sections: ## Context\\n## Goal\\n## Acceptance Criteria "
            "(3-5 bullets)\",\n"
            "  \"suggested_assignee\": null or one of: [ann, bob],\n"
            "  \"estimated_runtime_seconds\": integer (300-3600 typical),\n"
            "  \"blocked_if_missing\": [] or list of preconditions\n"
            "}\n"
            "No prose. No code fences. JSON only.\n"
            "\n"
            "Task title: fix login\n"
            "Task body: it breaks\n");
}

// The full path with every optional member present.
TEST_F(Specifier, AppliesTheProposalAndRecordsIt) {
  const std::string id = add_task("idea", "rough", TaskStatus::Triage, "old-owner");
  // The suggested name is not among those offered, and it is stored all the same: the hint guides
  // the model but does not restrict the answer.
  answer = R"(```json
{"title":"Do the thing","body":"## Context\nc\n## Goal\ng","suggested_assignee":"never-offered",
 "estimated_runtime_seconds":900,"blocked_if_missing":["an API key"]}
```)";
  auto report = run(id);
  ASSERT_TRUE(report) << report.error().chain();
  EXPECT_TRUE(report->applied);
  EXPECT_EQ(report->task_id, id);
  EXPECT_EQ(report->old_title, "idea");
  EXPECT_EQ(report->old_body, "rough");
  // The status is still triage: specifying a task does not move it on the board.
  EXPECT_EQ(row(id), "Do the thing|## Context\nc\n## Goal\ng|triage|never-offered|900");
  // The preconditions are kept in the event payload; the patch has no place for them.
  EXPECT_EQ(
      store.one("SELECT actor || ' ' || payload_json FROM task_events WHERE kind = 'specified'"),
      R"(cli {"blocked_if_missing":["an API key"],"model":"claude-haiku-4-5-20251001","source":"specify"})");
}

TEST_F(Specifier, AnAnswerWithoutAssigneeOrEstimateLeavesThoseColumns) {
  env.set("ORV_BOARD_LLM_MODEL", "m-2");
  const std::string id = add_task("idea", std::nullopt, TaskStatus::Todo, "keeper");
  // Set by SQL because add_task takes no runtime limit. The value 60 must survive an answer that
  // gives no estimate.
  store.exec("UPDATE tasks SET max_runtime_seconds = 60 WHERE id = '" + id + "'");
  auto report = run(id);
  ASSERT_TRUE(report) << report.error().chain();
  EXPECT_EQ(report->old_body, "");
  // A task without a body is sent as an empty string, so the prompt ends right after the label and
  // its blank.
  EXPECT_TRUE(prompts.at(0).ends_with("Task title: idea\nTask body: \n"));
  EXPECT_EQ(row(id), "New title|## Goal\nthing|todo|keeper|60");
  // The answer left the list out, so the payload records null and not [].
  EXPECT_EQ(store.one("SELECT payload_json FROM task_events WHERE kind = 'specified'"),
            R"({"blocked_if_missing":null,"model":"m-2","source":"specify"})");
}

TEST_F(Specifier, ExpandedBodiesNeedForce) {
  struct Case {
    std::optional<std::string> body;
    bool refused;
  };
  // The search is case-sensitive and does not need a heading: the plain words in the middle of a
  // sentence are enough, while both lower-case forms pass.
  const std::vector<Case> cases = {
      {"see Acceptance Criteria below", true},
      {"## Acceptance Criteria\n- x", true},
      {"## Goal\nship", true},
      {"## goal\nship", false},
      {"acceptance criteria in lower case", false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    const std::string id = add_task("idea", c.body);
    auto report = run(id);
    EXPECT_EQ(!report, c.refused) << c.body.value_or("(none)");
    if (!report) {
      EXPECT_EQ(report.error().message(),
                "task " + id +
                    " already looks expanded (Acceptance/Goal present). Pass --force "
                    "to re-specify.");
      // A refusal leaves the row as it was. Only cases with a body are refused, so it can be
      // dereferenced here.
      EXPECT_EQ(row(id), "idea|" + *c.body + "|triage|-|-");
      // The same task with force set, to show that the guard alone stood in the way.
      auto forced = run(id, false, true);
      ASSERT_TRUE(forced) << forced.error().chain();
      EXPECT_EQ(row(id), "New title|## Goal\nthing|triage|-|-");
    }
  }
}

TEST_F(Specifier, TheHintOffersAtMostEightBusyAssigneesByName) {
  const std::string id = add_task("idea", std::nullopt);
  // A dry run leaves the task unexpanded, so the same id can be used again below. The only task is
  // in triage and has no assignee, which leaves nobody to offer.
  ASSERT_TRUE(run(id, true));
  EXPECT_NE(prompts.back().find("null or one of: [(none configured)],\n"), std::string::npos)
      << prompts.back();

  // Ten in ready, running or pending_approval; others do not count.
  for (const char* name : {"j", "b", "i", "a", "h", "c", "g", "d", "f", "e"})
    add_task("w", std::nullopt, TaskStatus::Ready, name);
  add_task("w", std::nullopt, TaskStatus::Done, "0-done");
  add_task("w", std::nullopt, TaskStatus::Todo, "0-todo");
  ASSERT_TRUE(run(id, true));
  // The names were added out of order and come back sorted; of the ten, i and j fall past the
  // limit of eight.
  EXPECT_NE(prompts.back().find("null or one of: [a, b, c, d, e, f, g, h],\n"), std::string::npos)
      << prompts.back();
}

TEST_F(Specifier, DryRunReportsAndWritesNothing) {
  const std::string id = add_task("idea", "rough");
  answer = R"({"title":"T","body":"B","suggested_assignee":"ops","estimated_runtime_seconds":300})";
  // Creating the task may already have logged events, so the count is taken here and compared
  // after the run.
  const std::string before = events(id);
  auto report = run(id, true);
  ASSERT_TRUE(report) << report.error().chain();
  EXPECT_FALSE(report->applied);
  EXPECT_EQ(report->title, "T");
  EXPECT_EQ(report->suggested_assignee, "ops");
  EXPECT_EQ(report->estimated_runtime_seconds, 300);
  // A dry run still asks the model, once.
  EXPECT_EQ(prompts.size(), 1u);
  EXPECT_EQ(row(id), "idea|rough|triage|-|-");
  EXPECT_EQ(events(id), before);
}

// Goes through the steps in order: lookup, model answer, patch, event. Each failure must leave the
// task as it was.
TEST_F(Specifier, FailuresNameTheirStep) {
  auto missing = run("t_00000000");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "task t_00000000 not found");
  // The lookup fails before a prompt is built.
  EXPECT_TRUE(prompts.empty());

  const std::string id = add_task("idea", "rough");
  // Valid JSON, but the required body is missing, so the answer cannot be read.
  answer = R"({"title":"only"})";
  auto unreadable = run(id);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "specify LLM call");
  // The first cause sits directly beneath the context and quotes the start of the answer.
  EXPECT_EQ(unreadable.error().causes().at(0),
            R"(parse JSON from claude response (first 200 chars: {"title":"only"}))");

  // Fires only for updates that set the title, which the patch does every time.
  store.exec(
      "CREATE TEMP TRIGGER refuse_patch BEFORE UPDATE OF title ON main.tasks "
      "BEGIN SELECT RAISE(ABORT, 'no patch'); END;");
  answer = R"({"title":"T","body":"B"})";
  auto patch = run(id);
  ASSERT_FALSE(patch);
  EXPECT_EQ(patch.error().message(), "apply specify patch");
  EXPECT_EQ(row(id), "idea|rough|triage|-|-");
  EXPECT_EQ(store.one("SELECT count(*) FROM task_events WHERE kind = 'specified'"), "0");

  // A failing event takes the applied proposal back with it.
  store.exec(
      "DROP TRIGGER refuse_patch;"
      "CREATE TEMP TRIGGER refuse_event BEFORE INSERT ON main.task_events WHEN NEW.kind = 'specified' "
      "BEGIN SELECT RAISE(ABORT, 'no event'); END;");
  // The patch trigger is gone, so the update succeeds and the event insert is what fails. The
  // unchanged row shows that the update was rolled back with it.
  auto event = run(id);
  ASSERT_FALSE(event);
  EXPECT_EQ(row(id), "idea|rough|triage|-|-");
}

}  // namespace
}  // namespace orv::board::specify
