// `orv-core board` assign, link, unlink, comment, block, unblock, archive and
// heartbeat through the built binary on a real board.db: each verb's line and
// event after the store's own, the runs that block and archive end, the
// unknown-id refusals, and that a failure at the verb's last write leaves
// the board exactly as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/board_project.h"

namespace orv::testing {
namespace {

using Args = std::vector<std::string>;

// The ids are fixed so that expected output can be written out in full. kA sorts before kB, so
// queries ordered by id list A first.
constexpr const char* kA = "t_000000a1";
constexpr const char* kB = "t_000000b2";
constexpr const char* kRun = "r_000000c3";

// Two tasks: A ready, B a ready child-to-be.
void seed_pair(const BoardProject& p) {
  // The rows go in through plain SQL, so seeding logs no events and the tests can compare a task's
  // whole event list exactly.
  p.exec(std::string("INSERT INTO tasks (id, title, status) VALUES ('") + kA + "', 'A', 'ready'), ('" + kB +
         "', 'B', 'ready')");
}

// A as a claimed, running task whose run r_000000c3 is open.
void seed_running(const BoardProject& p) {
  // Needs seed_pair first: the run row names A as its task, and the UPDATE would otherwise match
  // no row and silently leave nothing claimed. The claim columns are all filled so that a test can
  // see each one cleared.
  p.exec(std::string("INSERT INTO task_runs (id, task_id, attempt_no, profile) VALUES ('") + kRun + "', '" + kA +
         "', 1, 'bob');"
         "UPDATE tasks SET status = 'running', current_run_id = '" +
         kRun +
         "', claim_lock = 'w1', claim_expires_at = datetime('now', '+900 seconds'), worker_pid = 4242 "
         "WHERE id = '" +
         kA + "'");
}

// The task's events from the first, "kind payload actor" each.
std::vector<std::string> events_of(const BoardProject& p, const std::string& task) {
  // In SQLite, joining NULL with || makes the whole result NULL, hence the ifnull around both
  // nullable columns. A SQL NULL payload reads as "NULL", while a JSON null stays inside its
  // object, as in "unblocked {"note":null} cli".
  return p.texts(
      "SELECT kind || ' ' || ifnull(payload_json, 'NULL') || ' ' || ifnull(actor, 'NULL') "
      "FROM task_events WHERE task_id = '" +
      task + "' ORDER BY id");
}

// Every event by id as "<A|B> kind payload actor", a status change showing
// only its status.
std::vector<std::string> all_events(const BoardProject& p) {
  return p.texts(std::string("SELECT CASE task_id WHEN '") + kA + "' THEN 'A' WHEN '" + kB +
                 "' THEN 'B' ELSE task_id END || ' ' || kind || ' ' || "
                 "CASE kind WHEN 'status_changed' THEN json_extract(payload_json, '$.status') "
                 "ELSE payload_json END || ' ' || actor FROM task_events ORDER BY id");
}

// Everything a verb may write, as text.
std::string snapshot(const BoardProject& p) {
  // Two snapshots are compared as whole strings, so each query has a fixed order, and the "--"
  // line after each one keeps a row of one table from passing for a row of the next.
  std::string out;
  auto add = [&](const std::string& sql) {
    for (const auto& row : p.texts(sql)) out += row + "\n";
    out += "--\n";
  };
  // Only the columns named in these queries are compared. A verb that starts writing another
  // column needs it added here, or a partial write to it would go unnoticed.
  add("SELECT id || '|' || status || '|' || ifnull(assignee, '-') || '|' || ifnull(current_run_id, '-') || '|' || "
      "ifnull(claim_lock, '-') || '|' || ifnull(worker_pid, '-') || '|' || ifnull(consecutive_failures, '-') || "
      "'|' || ifnull(last_failure_error, '-') || '|' || ifnull(last_heartbeat_at, '-') || '|' || "
      "ifnull(current_step_key, '-') || '|' || ifnull(updated_at, '-') FROM tasks ORDER BY id");
  add("SELECT parent_id || '>' || child_id FROM task_links ORDER BY 1");
  add("SELECT id || '|' || task_id || '|' || body || '|' || ifnull(author_label, '-') FROM task_comments ORDER BY id");
  add("SELECT id || '|' || task_id || '|' || kind || '|' || ifnull(payload_json, '-') FROM task_events ORDER BY id");
  add("SELECT id || '|' || ifnull(ended_at, '-') || '|' || ifnull(outcome, '-') || '|' || ifnull(error, '-') "
      "FROM task_runs ORDER BY id");
  return out;
}

// A trigger that fails every insert of an event of `kind`.
void refuse_events(const BoardProject& p, const std::string& kind) {
  // RAISE(ABORT) undoes only the failing statement and leaves an open transaction open. Earlier
  // writes of the same verb therefore vanish only if the verb itself rolls back, which is what the
  // caller wants to prove. The kind is spliced into the SQL as is, so it must hold no single
  // quote.
  p.exec("CREATE TRIGGER refuse BEFORE INSERT ON task_events WHEN NEW.kind = '" + kind +
         "' BEGIN SELECT RAISE(ABORT, 'injected'); END;");
}

// Replaces "A" and "B" words in the args with the seeded ids.
Args ids(Args args) {
  // Only a whole argument equal to "A" or "B" is swapped, so {"link", "A", "B"} becomes link
  // t_000000a1 t_000000b2, while a longer comment text that contains those letters is left alone.
  for (auto& a : args) {
    if (a == "A")
      a = kA;
    else if (a == "B")
      a = kB;
  }
  return args;
}

// Each case runs on its own new board holding just the two ready tasks. That is why comment
// numbers start at #1, and why unlink is tried here without an edge to remove.
TEST(BoardState, EachVerbPrintsItsLineAndLogsItsEventLast) {
  struct Case {
    Args args;
    std::string line;
    std::string event_task;  // "A" or "B"
    // Compared with the last event only, so a status_changed logged by the store before it does
    // not matter here; the next test checks the full order.
    std::string event;       // the task's last event
    // Must yield a single value, since it is read as one text and compared with check.
    std::string check_sql;   // a row that shows the change
    std::string check;
  };
  const std::string a = kA, b = kB;
  const std::vector<Case> cases = {
      {{"assign", "A", "none"},
       "✓ " + a + " assigned to (none)",
       "A",
       "assigned {\"assignee\":null} cli",
       "SELECT ifnull(assignee, 'NULL') FROM tasks WHERE id = '" + a + "'",
       "NULL"},
      {{"assign", "A", "NONE"},
       "✓ " + a + " assigned to NONE",
       "A",
       "assigned {\"assignee\":\"NONE\"} cli",
       "SELECT assignee FROM tasks WHERE id = '" + a + "'",
       "NONE"},
      {{"link", "A", "B"},
       "✓ linked " + a + " → " + b,
       "A",
       "linked {\"child_id\":\"" + b + "\"} cli",
       "SELECT status FROM tasks WHERE id = '" + b + "'",
       "todo"},
      {{"unlink", "A", "B"},
       "✓ unlinked " + a + " → " + b,
       "A",
       "unlinked {\"child_id\":\"" + b + "\"} cli",
       "SELECT count(*) FROM task_links",
       "0"},
      {{"comment", "A", "looks fine", "--author", "bot"},
       "✓ comment #1 on " + a,
       "A",
       "commented {\"author\":\"bot\",\"comment_id\":1} cli",
       "SELECT body || '|' || author_label || '|' || ifnull(author_principal_id, 'NULL') FROM task_comments",
       "looks fine|bot|NULL"},
      {{"comment", "A", "default author"},
       "✓ comment #1 on " + a,
       "A",
       "commented {\"author\":\"cli\",\"comment_id\":1} cli",
       "SELECT author_label FROM task_comments",
       "cli"},
      {{"unblock", "A"},
       "⚡ " + a + " unblocked",
       "A",
       "unblocked {\"note\":null} cli",
       "SELECT count(*) FROM task_comments",
       "0"},
      {{"heartbeat", "A"},
       "♥ " + a + " heartbeat",
       "A",
       "heartbeat {} cli",
       "SELECT last_heartbeat_at IS NOT NULL FROM tasks WHERE id = '" + a + "'",
       "1"},
      {{"heartbeat", "A", "--note", "half way"},
       "♥ " + a + " heartbeat",
       "A",
       "heartbeat {\"note\":\"half way\"} cli",
       "SELECT count(*) FROM task_comments",
       "0"},
      {{"archive", "A"},
       "🗄  " + a + " archived",
       "A",
       "archived {} cli",
       "SELECT status FROM tasks WHERE id = '" + a + "'",
       "archived"},
      {{"block", "A", "waiting on keys"},
       "⛔ " + a + " blocked: waiting on keys",
       "A",
       "blocked {\"reason\":\"waiting on keys\"} cli",
       "SELECT body || '|' || author_label FROM task_comments",
       "waiting on keys|system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.line);
    BoardProject p;
    seed_pair(p);
    RunResult r = p.board(ids(c.args));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.line + "\n");
    EXPECT_EQ(r.err, "");
    auto events = events_of(p, c.event_task == "A" ? a : b);
    // Stops the test before back() is called on an empty vector, which is undefined behaviour.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), c.event);
    EXPECT_EQ(p.one(c.check_sql), c.check);
  }
}

// Actor tells the two sources apart: "system" marks the status change logged by the store, "cli"
// the verb's own event, which follows it.
TEST(BoardState, StoreEventsComeBeforeTheVerbsOwn) {
  BoardProject p;
  seed_pair(p);
  const std::string a = kA, b = kB;
  ASSERT_EQ(p.board({"link", a, b}).code, 0);
  // Linking the same edge again succeeds and logs a second "linked".
  ASSERT_EQ(p.board({"link", a, b}).code, 0);
  // Removing B's only parent makes it ready again. The repeated unlink below finds nothing to
  // promote, so it adds just its own event.
  ASSERT_EQ(p.board({"unlink", a, b}).code, 0);
  // Unlinking an edge that is not there is no error either.
  ASSERT_EQ(p.board({"unlink", a, b}).code, 0);
  ASSERT_EQ(p.board({"archive", a}).code, 0);
  // An archived task can still be blocked.
  ASSERT_EQ(p.board({"block", a, "stuck"}).code, 0);
  const std::string child = "{\"child_id\":\"" + b + "\"}";
  // Six calls give ten events: 2 and 1 for the links, 2 and 1 for the unlinks, then 2 each for
  // archive and block. A repeated link or unlink logs no status change, because B's status is
  // already right.
  EXPECT_EQ(all_events(p), (std::vector<std::string>{
                               "B status_changed todo system",
                               "A linked " + child + " cli",
                               "A linked " + child + " cli",
                               "B status_changed ready system",
                               "A unlinked " + child + " cli",
                               "A unlinked " + child + " cli",
                               "A status_changed archived system",
                               "A archived {} cli",
                               "A status_changed blocked system",
                               "A blocked {\"reason\":\"stuck\"} cli",
                           }));
  EXPECT_EQ(p.one("SELECT status FROM tasks WHERE id = '" + a + "'"), "blocked");
}

TEST(BoardState, BlockEndsTheOpenRunAndFreesTheTask) {
  BoardProject p;
  seed_pair(p);
  seed_running(p);
  const std::string a = kA;
  RunResult r = p.board({"block", a, "no credentials"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "⛔ " + a + " blocked: no credentials\n");
  // No WHERE is needed, as the board holds a single run. The reason lands in the run's error,
  // while summary and metadata stay NULL.
  EXPECT_EQ(p.one("SELECT outcome || '|' || error || '|' || ifnull(summary, 'NULL') || '|' || "
                  "ifnull(metadata_json, 'NULL') || '|' || (ended_at IS NOT NULL) FROM task_runs"),
            "blocked|no credentials|NULL|NULL|1");
  // The run pointer and all three claim columns must be cleared along with the status, or the
  // blocked task would still look held by a worker.
  EXPECT_EQ(p.one("SELECT status || '|' || ifnull(current_run_id, 'NULL') || '|' || ifnull(claim_lock, 'NULL') || "
                  "'|' || ifnull(claim_expires_at, 'NULL') || '|' || ifnull(worker_pid, 'NULL') FROM tasks "
                  "WHERE id = '" +
                  a + "'"),
            "blocked|NULL|NULL|NULL|NULL");
  // Ending the run adds no event of its own to the task: the list holds just the status change and
  // the verb's event.
  EXPECT_EQ(events_of(p, a), (std::vector<std::string>{"status_changed {\"status\":\"blocked\"} system",
                                                       "blocked {\"reason\":\"no credentials\"} cli"}));
}

TEST(BoardState, ArchiveReclaimsOnlyARunningTasksRun) {
  const std::string a = kA;
  {
    BoardProject p;
    seed_pair(p);
    seed_running(p);
    RunResult r = p.board({"archive", a});
    ASSERT_EQ(r.code, 0) << r.err;
    // Archive closes the run as "reclaimed" with a fixed error text, unlike block, which uses
    // outcome "blocked" and the caller's reason.
    EXPECT_EQ(p.one("SELECT outcome || '|' || error || '|' || (ended_at IS NOT NULL) FROM task_runs"),
              "reclaimed|archived while running|1");
    EXPECT_EQ(p.one("SELECT status || '|' || ifnull(current_run_id, 'NULL') || '|' || ifnull(worker_pid, 'NULL') "
                    "FROM tasks WHERE id = '" +
                    a + "'"),
              "archived|NULL|NULL");
  }
  {
    // A todo task that still names a run keeps the run open.
    BoardProject p;
    seed_pair(p);
    seed_running(p);
    // Changes only the status and leaves current_run_id in place, so the status is the one
    // difference from the case above. It shows that archive decides by status and not by whether a
    // run is named.
    p.exec("UPDATE tasks SET status = 'todo' WHERE id = '" + a + "'");
    ASSERT_EQ(p.board({"archive", a}).code, 0);
    EXPECT_EQ(p.one("SELECT ifnull(outcome, 'NULL') || '|' || ifnull(ended_at, 'NULL') FROM task_runs"), "NULL|NULL");
    // The pointer to the still open run survives archiving too, so the two rows stay consistent
    // with each other.
    EXPECT_EQ(p.one("SELECT status || '|' || current_run_id FROM tasks WHERE id = '" + a + "'"),
              "archived|" + std::string(kRun));
  }
}

TEST(BoardState, UnblockReadiesAnyTaskAndClearsItsFailures) {
  BoardProject p;
  seed_pair(p);
  const std::string a = kA;
  // Starts from "done" rather than "blocked" to show that unblock does not check the old status.
  // The failure count must go from 3 to 0 and the error text to NULL.
  p.exec("UPDATE tasks SET status = 'done', consecutive_failures = 3, last_failure_error = 'boom' WHERE id = '" + a +
         "'");
  RunResult r = p.board({"unblock", a, "--note", "try again"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "⚡ " + a + " unblocked\n");
  EXPECT_EQ(p.one("SELECT status || '|' || consecutive_failures || '|' || ifnull(last_failure_error, 'NULL') "
                  "FROM tasks WHERE id = '" +
                  a + "'"),
            "ready|0|NULL");
  // The note is stored as a comment by "cli", while a block reason is stored under "system".
  EXPECT_EQ(p.one("SELECT body || '|' || author_label FROM task_comments"), "try again|cli");
  EXPECT_EQ(events_of(p, a), (std::vector<std::string>{"status_changed {\"status\":\"ready\"} system",
                                                       "unblocked {\"note\":\"try again\"} cli"}));
}

TEST(BoardState, RefusalsWriteNothing) {
  const std::string a = kA, b = kB, ghost = "t_00000000";
  struct Case {
    Args args;
    std::string err;
  };
  // In SQLite an UPDATE or DELETE that matches no row raises no foreign key error, so for an
  // unknown task the refusal comes from an insert that names it. The bad --reply-to fails in the
  // same way although its task exists.
  const std::vector<Case> cases = {
      // The verbs that read the task first.
      {{"block", ghost, "why"}, "Error: task not found: " + ghost + "\n"},
      {{"archive", ghost}, "Error: task not found: " + ghost + "\n"},
      // The verbs that write first meet the foreign key.
      {{"assign", ghost, "bob"}, "Error: FOREIGN KEY constraint failed\n"},
      {{"link", a, ghost}, "Error: FOREIGN KEY constraint failed\n"},
      {{"unlink", ghost, b}, "Error: FOREIGN KEY constraint failed\n"},
      {{"comment", ghost, "hi"}, "Error: FOREIGN KEY constraint failed\n"},
      {{"comment", a, "hi", "--reply-to", "99"}, "Error: FOREIGN KEY constraint failed\n"},
      {{"unblock", ghost, "--note", "n"}, "Error: FOREIGN KEY constraint failed\n"},
      {{"heartbeat", ghost}, "Error: FOREIGN KEY constraint failed\n"},
      // The link rules.
      {{"link", a, a}, "Error: self-link refused: " + a + "\n"},
      {{"link", b, a}, "Error: cycle: " + a + " already reaches " + b + " transitively\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    BoardProject p;
    seed_pair(p);
    // With A → B in place, linking B → A would close a loop, which gives the cycle case its
    // message. The edge is also something the snapshot would show as lost if a refused verb
    // touched it.
    p.exec("INSERT INTO task_links (parent_id, child_id) VALUES ('" + a + "', '" + b + "')");
    const std::string before = snapshot(p);
    RunResult r = p.board(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // Exit code and message alone would not reveal a half-done write, so the whole board is
    // compared as well.
    EXPECT_EQ(snapshot(p), before);
  }
}

TEST(BoardState, AFailedEventUndoesTheVerbsEarlierWrites) {
  const std::string a = kA, b = kB;
  struct Case {
    Args args;
    std::string refused_kind;
    std::string setup;
  };
  const std::string waits = "UPDATE tasks SET status = 'todo' WHERE id = '" + b +
                            "'; INSERT INTO task_links (parent_id, child_id) VALUES ('" + a + "', '" + b + "')";
  // Each refused_kind must be the verb's own event and not status_changed, so that the failure
  // strikes after the earlier writes listed above each case.
  const std::vector<Case> cases = {
      // Run ended, status, comment.
      {{"block", a, "stuck"}, "blocked", ""},
      // Run reclaimed, status.
      {{"archive", a}, "archived", ""},
      // Status, failures cleared, comment.
      {{"unblock", a, "--note", "n"}, "unblocked", ""},
      {{"assign", a, "carol"}, "assigned", ""},
      {{"comment", a, "hi"}, "commented", ""},
      {{"heartbeat", a}, "heartbeat", ""},
      // The edge and the demotion of the ready child.
      {{"link", a, b}, "linked", ""},
      // The edge removed and the waiting child promoted.
      {{"unlink", a, b}, "unlinked", waits},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    BoardProject p;
    seed_pair(p);
    // A is running with an open run in every case, so block and archive really have a run to end
    // before the refused event.
    seed_running(p);
    // Gives unblock a count and an error to clear; with nothing set, a lost rollback of that step
    // would not show in the snapshot.
    p.exec("UPDATE tasks SET consecutive_failures = 2, last_failure_error = 'x' WHERE id = '" + a + "'");
    if (!c.setup.empty()) p.exec(c.setup);
    refuse_events(p, c.refused_kind);
    // Taken after all seeding, so any difference later comes from the verb alone. The trigger
    // itself is not part of the snapshot.
    const std::string before = snapshot(p);
    RunResult r = p.board(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    // Looks for the trigger's own text, which proves that the verb failed at the refused event and
    // not earlier for some other reason.
    EXPECT_NE(r.err.find("injected"), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(p), before);
  }
}

}  // namespace
}  // namespace orv::testing
