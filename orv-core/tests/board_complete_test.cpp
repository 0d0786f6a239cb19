// `orv-core board complete` through the built binary on a real board.db: the
// run it chooses or starts and ends, its three outcomes (done, the next
// template stage, held at the approval gate) in text and JSON, the events in
// the order written, the refusals before any write, and that a failure at
// any later step leaves no finished run, no event and the old status, so a
// retry completes once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/board_project.h"

namespace orv::testing {
namespace {

using Args = std::vector<std::string>;

// Fixed ids let the tests compare whole rows and whole output lines. A run that the command
// creates itself gets a generated id, which the tests read back from the table instead.
constexpr const char* kTask = "t_0000c0de";
constexpr const char* kRun = "r_0000beef";
constexpr const char* kTemplate = "tmpl_00000abc";

// Writes the row straight to board.db, so no event exists before the command under test. The
// assignee 'ada' shows up again as the profile of any run the command starts. The status is pasted
// into the SQL, so it must hold no quote.
void seed_task(const BoardProject& p, const std::string& status = "ready") {
  p.exec(std::string("INSERT INTO tasks (id, title, status, assignee) VALUES ('") + kTask + "', 'T', '" + status +
         "', 'ada')");
}

// The task as claimed and running its open first run.
void seed_running(const BoardProject& p) {
  // The claim fields, the worker pid and the current run are all filled in, so that a completion
  // has something to clear. Compare the seeded values with the dashes expected from task_row
  // afterwards.
  seed_task(p, "running");
  p.exec(std::string("INSERT INTO task_runs (id, task_id, attempt_no, profile) VALUES ('") + kRun + "', '" + kTask +
         "', 1, 'ada'); UPDATE tasks SET current_run_id = '" + kRun +
         "', claim_lock = 'w1', claim_expires_at = datetime('now', '+900 seconds'), worker_pid = 4242 WHERE id = '" +
         kTask + "'");
}

// Binds the task to a three-stage template at `key` (none for NULL).
void seed_stages(const BoardProject& p, const std::string& key) {
  // The stage order in the array is what decides the next step: plan, then build, then review. The
  // key may also be one that no stage has, which TheStageRuleByCurrentKey uses.
  p.exec(std::string("INSERT INTO board_templates (id, name, stages_json) VALUES ('") + kTemplate +
         "', 'three', '[{\"key\":\"plan\"},{\"key\":\"build\"},{\"key\":\"review\"}]');"
         "UPDATE tasks SET workflow_template_id = '" +
         kTemplate + "', current_step_key = " + (key.empty() ? std::string("NULL") : "'" + key + "'") +
         " WHERE id = '" + kTask + "'");
}

// Gives one string per event, as kind, payload and actor, in insertion order. The ifnull calls
// matter because in SQLite joining a NULL with || makes the whole string NULL.
std::vector<std::string> events(const BoardProject& p) {
  return p.texts(std::string("SELECT kind || ' ' || ifnull(payload_json, 'NULL') || ' ' || ifnull(actor, 'NULL') "
                             "FROM task_events WHERE task_id = '") +
                 kTask + "' ORDER BY id");
}

// Joins the status, step, current run, lock, expiry and worker pid with bars, a dash standing for
// NULL. "done|-|-|-|-|-" therefore reads as a done task with no step, no run and no claim left.
std::string task_row(const BoardProject& p) {
  return p.one(std::string("SELECT status || '|' || ifnull(current_step_key, '-') || '|' || "
                           "ifnull(current_run_id, '-') || '|' || ifnull(claim_lock, '-') || '|' || "
                           "ifnull(claim_expires_at, '-') || '|' || ifnull(worker_pid, '-') FROM tasks WHERE id = '") +
               kTask + "'");
}

// Every run of the task, first attempt first.
std::vector<std::string> runs(const BoardProject& p) {
  // The end time varies from run to run, so it is reduced to 1 when set and 0 when NULL. The other
  // columns come back exactly as stored, which lets the tests check that metadata keeps its
  // spacing.
  return p.texts(std::string("SELECT id || '|' || attempt_no || '|' || ifnull(profile, '-') || '|' || "
                             "ifnull(outcome, '-') || '|' || ifnull(summary, '-') || '|' || "
                             "ifnull(metadata_json, '-') || '|' || ifnull(error, '-') || '|' || "
                             "(ended_at IS NOT NULL) FROM task_runs WHERE task_id = '") +
                 kTask + "' ORDER BY attempt_no");
}

// Taken before and after a failing command; equal strings mean that the task row, the number of
// events and every run are unchanged. It sees just the columns that task_row and runs select.
std::string snapshot(const BoardProject& p) {
  std::string out = task_row(p) + "\n" + p.one("SELECT count(*) FROM task_events") + "\n";
  for (const auto& r : runs(p)) out += r + "\n";
  return out;
}

TEST(BoardComplete, ATaskWithoutTemplateOrGateIsDoneOnANewRun) {
  BoardProject p;
  seed_task(p, "todo");
  RunResult r = p.board({"complete", kTask});
  ASSERT_EQ(r.code, 0) << r.err;
  auto all = runs(p);
  ASSERT_EQ(all.size(), 1u);
  // The id is whatever stands before the first bar. As it is generated, its shape is checked: "r_"
  // plus eight characters makes ten.
  const std::string run = all[0].substr(0, all[0].find('|'));
  EXPECT_EQ(run.size(), 10u);
  EXPECT_EQ(run.rfind("r_", 0), 0u);
  // Reads as attempt 1, profile taken over from the assignee, outcome, default summary, no
  // metadata, no error, and an end time that is set.
  EXPECT_EQ(all[0], run + "|1|ada|completed|completed via CLI|-|-|1");
  EXPECT_EQ(r.out, std::string("✓ ") + kTask + " completed (run " + run + ")\n");
  EXPECT_EQ(task_row(p), "done|-|-|-|-|-");
  // The order is part of the contract: the completed event comes before the status change. The
  // actors differ too, cli for the completion and system for the status.
  EXPECT_EQ(events(p),
            (std::vector<std::string>{
                "completed {\"metadata\":null,\"run_id\":\"" + run + "\",\"summary\":\"completed via CLI\"} cli",
                "status_changed {\"status\":\"done\"} system",
            }));

  // Completing a done task again runs the same steps on attempt 2.
  RunResult again = p.board({"complete", kTask, "--json"});
  // A done task is not refused. It has no current run any more, so a second run is added beside
  // the first.
  ASSERT_EQ(again.code, 0) << again.err;
  all = runs(p);
  ASSERT_EQ(all.size(), 2u);
  const std::string second = all[1].substr(0, all[1].find('|'));
  EXPECT_EQ(all[1], second + "|2|ada|completed|completed via CLI|-|-|1");
  // Compared as text and not as parsed JSON, so member order, the two-space indent and the final
  // newline are all fixed by this test.
  EXPECT_EQ(again.out,
            std::string("{\n  \"task_id\": \"") + kTask + "\",\n  \"run_id\": \"" + second +
                "\",\n  \"status\": \"done\",\n  \"advance\": {\n    \"outcome\": \"no_template\"\n  }\n}\n");
}

// Here a current run exists, so the command must end that one and not add another; the list of
// runs below has to hold a single entry with the seeded id.
TEST(BoardComplete, TheCurrentRunEndsWithTheSummaryAndMetadataAsGiven) {
  BoardProject p;
  seed_running(p);
  // The uneven spacing is deliberate. Parsing and printing the value again would change it, so an
  // exact match in task_runs shows that the given text itself is stored.
  const std::string metadata = "{\"tests\": 12, \"files\":[\"a.cc\"]}";
  RunResult r = p.board({"complete", kTask, "--summary", "shipped it", "--metadata", metadata});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, std::string("✓ ") + kTask + " completed (run " + kRun + ")\n");
  EXPECT_EQ(runs(p),
            (std::vector<std::string>{std::string(kRun) + "|1|ada|completed|shipped it|" + metadata + "|-|1"}));
  EXPECT_EQ(task_row(p), "done|-|-|-|-|-");
  // In this event the metadata is a JSON string holding the given text, hence the escaped quotes,
  // and not a nested object.
  EXPECT_EQ(events(p).front(),
            "completed {\"metadata\":\"{\\\"tests\\\": 12, \\\"files\\\":[\\\"a.cc\\\"]}\","
            "\"run_id\":\"" +
                std::string(kRun) + "\",\"summary\":\"shipped it\"} cli");
}

// Finishing a stage that has a successor ends the run but not the task: the task returns to
// 'ready' with its claim cleared, so that a worker can be started for the next stage.
TEST(BoardComplete, ATemplatedTaskMovesToItsNextStage) {
  BoardProject p;
  seed_running(p);
  seed_stages(p, "build");
  RunResult r = p.board({"complete", kTask});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, std::string("✓ ") + kTask + " stage complete → next step 'review' (run " + kRun + ")\n");
  EXPECT_EQ(task_row(p), "ready|review|-|-|-|-");
  // The stage event comes last, after the status change, and names both the new step and the run
  // that finished the old one.
  EXPECT_EQ(events(p), (std::vector<std::string>{
                           "completed {\"metadata\":null,\"run_id\":\"" + std::string(kRun) +
                               "\",\"summary\":\"completed via CLI\"} cli",
                           "status_changed {\"status\":\"ready\"} system",
                           "stage_advanced {\"next_step_key\":\"review\",\"run_id\":\"" + std::string(kRun) + "\"} cli",
                       }));
}

// A missing key and a key that no stage has both count as the first stage, so the task moves to
// the second. At the last stage the task becomes done and keeps its key.
TEST(BoardComplete, TheStageRuleByCurrentKey) {
  struct Case {
    std::string key;  // empty: none
    std::string status;
    std::string advance;  // the "advance" member as printed
    // The step key expected in the task row after the command.
    std::string step_after;
  };
  // Traced over plan, build, review: no key, "plan" and "elsewhere" all lead to build, "build"
  // leads to review, and "review" has no successor and ends as terminal.
  const std::vector<Case> cases = {
      {"", "ready", "{\n    \"outcome\": \"advanced\",\n    \"next_step_key\": \"build\"\n  }", "build"},
      {"plan", "ready", "{\n    \"outcome\": \"advanced\",\n    \"next_step_key\": \"build\"\n  }", "build"},
      {"elsewhere", "ready", "{\n    \"outcome\": \"advanced\",\n    \"next_step_key\": \"build\"\n  }", "build"},
      {"build", "ready", "{\n    \"outcome\": \"advanced\",\n    \"next_step_key\": \"review\"\n  }", "review"},
      {"review", "done", "{\n    \"outcome\": \"terminal\"\n  }", "review"},
  };
  // Each case opens its own project, because the ids are fixed and a second insert of the same
  // task would collide.
  for (const auto& c : cases) {
    SCOPED_TRACE("key " + c.key);
    BoardProject p;
    seed_running(p);
    seed_stages(p, c.key);
    RunResult r = p.board({"complete", kTask, "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, std::string("{\n  \"task_id\": \"") + kTask + "\",\n  \"run_id\": \"" + kRun +
                         "\",\n  \"status\": \"" + c.status + "\",\n  \"advance\": " + c.advance + "\n}\n");
    EXPECT_EQ(task_row(p), c.status + "|" + c.step_after + "|-|-|-|-");
    // A move to a next stage adds a stage event after the status change. The terminal case adds
    // none, so there the status change is the last event.
    EXPECT_EQ(events(p).back(), c.status == "done" ? "status_changed {\"status\":\"done\"} system"
                                                   : "stage_advanced {\"next_step_key\":\"" + c.step_after +
                                                         "\",\"run_id\":\"" + kRun + "\"} cli");
  }
}

// At "plan" two stages are still to come, so without the gate the task would go to 'ready' at
// build. The gate is looked at first, so the step stays "plan".
TEST(BoardComplete, TheDoneGateSuspendsBeforeAnyStageMove) {
  BoardProject p;
  seed_running(p);
  seed_stages(p, "plan");
  // Two transitions are listed, to show that the matching one is found wherever it stands in the
  // array.
  p.exec(std::string("UPDATE tasks SET requires_approval_on = '[\"todo→ready\",\"running→done\"]' WHERE id = '") +
         kTask + "'");
  // The keys are given out of order and with spaces, so the stored text and a reparsed copy can be
  // told apart below.
  RunResult r = p.board({"complete", kTask, "--metadata", "{\"z\": 1, \"a\": [true]}"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, std::string("⏸  ") + kTask +
                       " suspended pending approval (gate: running→done) — run `./do board "
                       "approve " +
                       kTask + "` to release\n");
  // Although the task waits for approval, its run is over and its claim is released; nothing keeps
  // a worker attached meanwhile.
  EXPECT_EQ(task_row(p), "pending_approval|plan|-|-|-|-");
  EXPECT_EQ(runs(p), (std::vector<std::string>{std::string(kRun) +
                                               "|1|ada|completed|completed via CLI|{\"z\": 1, \"a\": [true]}|-|1"}));
  // The two events carry the same metadata differently. The completed event holds the raw text as
  // a string, while the approval request holds the parsed value, with "a" sorted before "z" and no
  // spaces.
  EXPECT_EQ(events(p), (std::vector<std::string>{
                           "completed {\"metadata\":\"{\\\"z\\\": 1, \\\"a\\\": [true]}\",\"run_id\":\"" +
                               std::string(kRun) + "\",\"summary\":\"completed via CLI\"} cli",
                           "status_changed {\"status\":\"pending_approval\"} system",
                           "approval_requested {\"metadata\":{\"a\":[true],\"z\":1},\"run_id\":\"" + std::string(kRun) +
                               "\",\"transition\":\"running→done\"} cli",
                       }));

  // The same again in JSON, with no metadata.
  RunResult json = p.board({"complete", kTask, "--json"});
  // The task is now 'pending_approval' without a current run, yet completing it is allowed and
  // meets the same gate. The transition is still named running→done, so that name does not follow
  // the real status.
  ASSERT_EQ(json.code, 0) << json.err;
  auto all = runs(p);
  ASSERT_EQ(all.size(), 2u);
  const std::string second = all[1].substr(0, all[1].find('|'));
  EXPECT_EQ(json.out, std::string("{\n  \"task_id\": \"") + kTask + "\",\n  \"run_id\": \"" + second +
                          "\",\n  \"status\": \"pending_approval\",\n  \"gate\": \"running→done\"\n}\n");
  EXPECT_EQ(events(p).back(),
            "approval_requested {\"metadata\":null,\"run_id\":\"" + second + "\",\"transition\":\"running→done\"} cli");
}

// The task is seeded as 'ready' and the running→done gate still holds it. A value that is not a
// list of texts counts as no gate instead of failing the command.
TEST(BoardComplete, OnlyAnArrayOfTextsNamingTheTransitionGates) {
  struct Case {
    std::string gate;
    std::string status;
  };
  // A bare word, an object and an array with a number in it all let the task through. One wrong
  // element discards the whole list, even when the right transition is in it.
  const std::vector<Case> cases = {
      {"[\"running→done\"]", "pending_approval"},
      {"[\"todo→ready\"]", "done"},
      {"[]", "done"},
      {"", "done"},
      {"running→done", "done"},
      {"{\"running→done\": true}", "done"},
      {"[\"running→done\", 3]", "done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gate);
    BoardProject p;
    seed_task(p);
    // No WHERE clause is needed, as the fresh project holds a single task.
    p.exec("UPDATE tasks SET requires_approval_on = '" + c.gate + "'");
    RunResult r = p.board({"complete", kTask});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(p.one("SELECT status FROM tasks"), c.status);
  }
}

// The task is looked up before the metadata is parsed. The second case has both faults, an unknown
// id and broken JSON, and must report the id.
TEST(BoardComplete, RefusalsBeforeAnyWrite) {
  struct Case {
    Args args;
    std::string err_start;
  };
  const std::vector<Case> cases = {
      {{"complete", "t_00000000"}, "Error: task not found: t_00000000\n"},
      {{"complete", "t_00000000", "--metadata", "{"}, "Error: task not found: t_00000000\n"},
      {{"complete", kTask, "--metadata", "{\"a\":"}, "Error: --metadata must be valid JSON: "},
      {{"complete", kTask, "--metadata", ""}, "Error: --metadata must be valid JSON: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    BoardProject p;
    seed_running(p);
    const std::string before = snapshot(p);
    RunResult r = p.board(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    // The full text goes to the failure message.
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
    // The parser's message follows the metadata refusal.
    if (c.err_start.back() != '\n') {
      EXPECT_NE(r.err.find("parse error", c.err_start.size()), std::string::npos) << r.err;
    }
    EXPECT_EQ(snapshot(p), before);
  }
}

// Every case fails at a different step, and the snapshot must come out the same each time. That
// holds only if the run, the task and the events are written in one transaction.
TEST(BoardComplete, AFailureAfterTheRunEndsUndoesEverything) {
  // RAISE(ABORT) undoes just the failing statement and leaves the transaction open with its
  // earlier writes. Removing those is thus left to the command, which is what is being tested.
  const auto refuse = [](const std::string& when) {
    return "CREATE TRIGGER refuse BEFORE INSERT ON task_events WHEN " + when +
           " BEGIN SELECT RAISE(ABORT, 'injected'); END;";
  };
  struct Case {
    std::string name;
    std::string setup;
    std::string error;
  };
  // The setup strings end with a semicolon because the trigger's SQL is appended to some of them.
  const std::string gate =
      std::string("UPDATE tasks SET requires_approval_on = '[\"running→done\"]' WHERE id = '") + kTask + "';";
  // No step key is set, so the task counts as being at "plan" and moves to "build", which takes
  // the command as far as the stage event.
  const std::string stages =
      std::string("INSERT INTO board_templates (id, name, stages_json) VALUES ('") + kTemplate +
      "', 'three', '[{\"key\":\"plan\"},{\"key\":\"build\"}]'); UPDATE tasks SET workflow_template_id = '" + kTemplate +
      "' WHERE id = '" + kTask + "';";
  // The cases go from early to late steps. The last one needs no trigger: its stored stage list is
  // cut off in the middle, and the parser's own error must surface.
  const std::vector<Case> cases = {
      {"the completed event", refuse("NEW.kind = 'completed'"), "injected"},
      {"the done status", refuse("NEW.kind = 'status_changed' AND NEW.payload_json LIKE '%done%'"), "injected"},
      {"the approval request", gate + refuse("NEW.kind = 'approval_requested'"), "injected"},
      {"the stage event", stages + refuse("NEW.kind = 'stage_advanced'"), "injected"},
      {"unreadable stages",
       std::string("INSERT INTO board_templates (id, name, stages_json) VALUES ('") + kTemplate +
           "', 'broken', '[{\"key\":'); UPDATE tasks SET workflow_template_id = '" + kTemplate + "';",
       "parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoardProject p;
    seed_running(p);
    p.exec(c.setup);
    // Taken after the setup, since the setup changes the task itself and is not what should be
    // undone.
    const std::string before = snapshot(p);
    RunResult r = p.board({"complete", kTask, "--summary", "first try"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(p), before);
  }

  // Once the fault is gone a retry records one completed run and one
  // "completed" event.
  BoardProject p;
  seed_running(p);
  p.exec(refuse("NEW.kind = 'completed'"));
  ASSERT_EQ(p.board({"complete", kTask}).code, 1);
  p.exec("DROP TRIGGER refuse");
  RunResult retry = p.board({"complete", kTask});
  ASSERT_EQ(retry.code, 0) << retry.err;
  // The attempt number is still 1 and the id is the seeded one, so the failed try neither ended
  // the run nor left another behind.
  EXPECT_EQ(runs(p), (std::vector<std::string>{std::string(kRun) + "|1|ada|completed|completed via CLI|-|-|1"}));
  EXPECT_EQ(p.one("SELECT count(*) FROM task_events WHERE kind = 'completed'"), "1");
  EXPECT_EQ(task_row(p), "done|-|-|-|-|-");
}

}  // namespace
}  // namespace orv::testing
