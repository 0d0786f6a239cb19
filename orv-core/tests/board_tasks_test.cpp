// `orv-core board create | list | show | search | runs` through the built
// binary in a temporary project with a migrated board.db: the printed lines
// and JSON documents, what create stores (and that it stores it in one
// transaction), the archived rules of list, and the refusals.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/board_project.h"
#include "util/json_instances.h"

namespace orv::testing {
namespace {

using Json = nlohmann::ordered_json;
using Strings = std::vector<std::string>;

// The id of the task a `create` line names (its first word).
std::string id_of(const RunResult& r) { return r.out.substr(0, r.out.find(' ')); }

// Runs `board create` with these arguments and returns the new task's id. `args` is taken by
// value, so putting "create" in front leaves the caller's list alone. The exit code is checked
// with EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
// After a failed create the caller therefore goes on with whatever stood before the first space of
// the output.
std::string created(const BoardProject& p, Strings args) {
  args.insert(args.begin(), "create");
  RunResult r = p.board(args);
  EXPECT_EQ(r.code, 0) << r.err;
  return id_of(r);
}

// Gives the keys in the order they were printed. This relies on Json being `ordered_json`; the
// default nlohmann object sorts its keys, and the comparisons of key order below would then prove
// nothing.
Strings keys_of(const Json& object) {
  Strings keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Pins the defaults of a task given nothing but a title: ready, unassigned, priority 50.
TEST(BoardCreate, TitleOnlyPrintsOneLineAndStoresTheDefaults) {
  BoardProject p;
  RunResult r = p.board({"create", "Write docs"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The whole output has to match, so a second line or a missing newline fails. `@-` is how a task
  // without an assignee prints.
  EXPECT_TRUE(std::regex_match(r.out, std::regex("t_[0-9a-f]{8} \\[ready\\] @- pri=50 — Write docs\n"))) << r.out;
  EXPECT_EQ(r.err, "");
  const std::string id = id_of(r);
  // In SQL, joining with `||` gives NULL as soon as one operand is NULL. The column expected to be
  // NULL is therefore wrapped in `ifnull`, and the others must hold a value for the string to
  // compare equal.
  EXPECT_EQ(p.one("SELECT workspace || '|' || tenant_id || '|' || board_id || '|' || source_channel || '|' || "
                  "ifnull(skills_json, 'NULL') FROM tasks WHERE id = '" + id + "'"),
            "scratch|self|default|cli|NULL");
  // Comparing the full list of rows also proves that the create left exactly one event for the
  // task.
  EXPECT_EQ(p.texts("SELECT kind || ' by ' || actor FROM task_events WHERE task_id = '" + id + "'"),
            Strings{"created by cli"});
}

// A link that cannot be made costs a warning on stderr, not the task: the exit code stays 0 and
// the child is stored.
TEST(BoardCreate, ParentsAreTriedInOrderAndARefusedOneOnlyWarns) {
  BoardProject p;
  const std::string parent = created(p, {"Parent"});
  // The real parent stands between two unknown ids. That shows both that a failed link does not
  // stop the ones after it and that a later failure does not undo a link already made.
  RunResult r = p.board({"create", "Child", "--parent", "t_deadbeef", "--parent", parent, "--parent", "t_cafebabe"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string child = id_of(r);
  EXPECT_EQ(r.out, child + " [todo] @- pri=50 — Child\n");
  // The two warnings must come in the order of the options, with nothing before, between or after
  // them. Only the reason after the colon is left open. The ids consist of letters, digits and an
  // underscore, so they can go into the pattern unescaped.
  const std::regex warnings("warning: add_link t_deadbeef→" + child + ": [^\n]+\n" +
                            "warning: add_link t_cafebabe→" + child + ": [^\n]+\n");
  EXPECT_TRUE(std::regex_match(r.err, warnings)) << r.err;
  // The link that could be made is kept beside the refused ones.
  EXPECT_EQ(p.texts("SELECT parent_id FROM task_links WHERE child_id = '" + child + "'"), Strings{parent});
  EXPECT_EQ(p.one("SELECT status FROM tasks WHERE id = '" + child + "'"), "todo");
}

TEST(BoardCreate, InitialStatusFromTheOptions) {
  struct Case {
    Strings options;
    std::string stored;
  };
  // `--triage` wins over a `--status` given with it, so the first case stores "triage" and not
  // "done". With neither option the status is "ready".
  const std::vector<Case> cases = {
      {{"--triage", "--status", "done"}, "triage"},
      {{"--status", "plan"}, "plan"},
      {{"--status", "blocked"}, "blocked"},
      {{}, "ready"},
  };
  BoardProject p;
  // Each case adds its options after the title and reads the status back from the table, so what
  // is tested is the stored value and not the printed one.
  for (const Case& c : cases) {
    Strings args = {"New"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const std::string id = created(p, args);
    EXPECT_EQ(p.one("SELECT status FROM tasks WHERE id = '" + id + "'"), c.stored) << ::testing::PrintToString(c.options);
  }

  // Status words are matched exactly. Neither case nor surrounding space is forgiven, and the
  // message quotes the word as it was given, leading space included.
  for (const std::string word : {"Ready", " ready", "TODO"}) {
    RunResult bad = p.board({"create", "Refused", "--status", word});
    EXPECT_EQ(bad.code, 1) << word;
    EXPECT_EQ(bad.err, "Error: invalid status '" + word +
                           "'; valid: triage|todo|ready|running|blocked|done|archived|pending_approval\n");
    EXPECT_EQ(bad.out, "");
  }
  // The title is used only by the refused creates, so a count of zero shows that none of them left
  // a row behind.
  EXPECT_EQ(p.one("SELECT count(*) FROM tasks WHERE title = 'Refused'"), "0");
}

TEST(BoardCreate, StoresEveryGivenField) {
  BoardProject p;
  // `--skill` may be repeated; its values are stored together as one JSON array in the order
  // given. The equals sign ties the negative priority to its option.
  const std::string id =
      created(p, {"Full", "--body", "b", "--assignee", "writer", "--priority=-7", "--workspace", "worktree",
                  "--tenant", "acme", "--idempotency-key", "k1", "--max-runtime", "600", "--skill", "a", "--skill", "b",
                  "--model", "m1", "--step", "draft", "--budget-tokens-cap", "1000", "--budget-runtime-secs-cap", "60",
                  "--budget-usd-soft-cap", "1.5"});
  // All these columns are joined into one string, so a single field that was dropped and left NULL
  // would turn the whole result into NULL. Only the two columns expected to be empty go through
  // `ifnull`. One of them is `budget_usd_cap`: giving the soft cap of 1.5 does not set the hard
  // cap.
  EXPECT_EQ(p.one("SELECT body || '|' || assignee || '|' || priority || '|' || workspace || '|' || tenant_id || '|' || "
                  "idempotency_key || '|' || max_runtime_seconds || '|' || skills_json || '|' || model_override || "
                  "'|' || current_step_key || '|' || ifnull(workflow_template_id, 'NULL') || '|' || "
                  "budget_tokens_cap || '|' || budget_runtime_seconds_cap || '|' || budget_usd_soft_cap || '|' || "
                  "ifnull(budget_usd_cap, 'NULL') FROM tasks WHERE id = '" + id + "'"),
            "b|writer|-7|worktree|acme|k1|600|[\"a\",\"b\"]|m1|draft|NULL|1000|60|1.5|NULL");

  // A repeated idempotency key is the store's refusal, and adds nothing.
  RunResult again = p.board({"create", "Again", "--idempotency-key", "k1"});
  EXPECT_EQ(again.code, 1);
  EXPECT_TRUE(again.err.starts_with("Error: ")) << again.err;
  EXPECT_EQ(p.one("SELECT count(*) FROM tasks"), "1");
}

// What create prints has to reflect the changes made after the row is inserted, here the cap and
// the effect of a parent link.
TEST(BoardCreate, PrintsTheTaskAsStoredAfterCapsAndLinks) {
  BoardProject p;
  RunResult r = p.board({"create", "Capped", "--budget-usd-cap", "2.5", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Exactly one newline closes the document.
  ASSERT_TRUE(r.out.ends_with("}\n") && !r.out.ends_with("\n\n")) << r.out;
  const Json task = Json::parse(r.out);
  // Parsing the output and writing it again with an indent of two must give the same bytes. This
  // fixes the layout, the order of the keys and the way numbers are written in one comparison.
  EXPECT_EQ(task.dump(2) + "\n", r.out);
  EXPECT_EQ(task["budget_usd_cap"], 2.5);
  // The list is compared in order and in full, so adding, removing or moving a field of the task
  // document has to be followed here.
  EXPECT_EQ(keys_of(task),
            (Strings{"id",
                     "board_id",
                     "tenant_id",
                     "title",
                     "body",
                     "status",
                     "assignee",
                     "assignee_principal_id",
                     "priority",
                     "skills_json",
                     "workspace",
                     "current_run_id",
                     "claim_lock",
                     "claim_expires_at",
                     "worker_pid",
                     "max_runtime_seconds",
                     "max_retries",
                     "consecutive_failures",
                     "last_heartbeat_at",
                     "last_failure_error",
                     "idempotency_key",
                     "model_override",
                     "created_by_principal_id",
                     "created_at",
                     "updated_at",
                     "source_conversation_id",
                     "source_channel",
                     "workflow_template_id",
                     "current_step_key",
                     "requires_approval_on",
                     "budget_usd_cap",
                     "budget_usd_soft_cap",
                     "budget_tokens_cap",
                     "budget_runtime_seconds_cap",
                     "budget_soft_warned"}));
  // Fields without a value are printed as null rather than left out, which keeps the set of keys
  // the same for every task.
  EXPECT_TRUE(task["body"].is_null() && task["assignee"].is_null() && task["budget_usd_soft_cap"].is_null());
  EXPECT_EQ(task["source_channel"], "cli");
  // The time ends in Z and has either no fraction or one of 3, 6 or 9 digits: `10:00:00.250Z`
  // matches, `10:00:00.25Z` does not.
  EXPECT_TRUE(std::regex_match(task["created_at"].get<std::string>(),
                               std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{3}|\\.\\d{6}|\\.\\d{9})?Z")))
      << task["created_at"];

  // A "ready" child of an open parent is moved back to "todo" by its link,
  // and prints so.
  const std::string parent = created(p, {"Open parent"});
  RunResult child = p.board({"create", "Child", "--status", "ready", "--parent", parent});
  ASSERT_EQ(child.code, 0) << child.err;
  EXPECT_EQ(child.out, id_of(child) + " [todo] @- pri=50 — Child\n");
}

// Creating the task and setting its cap must succeed or fail together.
TEST(BoardCreate, AFailedCapLeavesNoTask) {
  BoardProject p;
  // The trigger fires on an UPDATE that sets `budget_usd_cap`, not on an INSERT. The failure is
  // thus raised at the step that sets the cap, while inserting the task and its event is not
  // hindered. Only a rollback can then leave both tables empty.
  p.exec("CREATE TRIGGER inject BEFORE UPDATE OF budget_usd_cap ON tasks BEGIN SELECT RAISE(ABORT, 'injected'); END;");
  RunResult r = p.board({"create", "Capped", "--budget-usd-cap", "1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("injected"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  // The sum of two counts is zero only when both are, so one query covers the task and its event.
  EXPECT_EQ(p.one("SELECT (SELECT count(*) FROM tasks) + (SELECT count(*) FROM task_events)"), "0");
}

// The text form says that there is nothing, while the JSON form stays a valid, empty array for a
// program that reads it.
TEST(BoardList, EmptyBoard) {
  BoardProject p;
  EXPECT_EQ(p.board({"list"}).out, "(no tasks)\n");
  RunResult json = p.board({"list", "--json"});
  EXPECT_EQ(json.code, 0);
  EXPECT_EQ(json.out, "[]\n");
}

// The three tasks differ in priority and have values both shorter and longer than their columns.
TEST(BoardList, ColumnsAndOrder) {
  BoardProject p;
  const std::string low = created(p, {"Low", "--priority", "5"});
  const std::string wide = created(p, {"Wide", "--priority", "1234", "--assignee", "a-very-long-assignee-name"});
  const std::string mid = created(p, {"Mid", "--assignee", "ann", "--status", "pending_approval"});
  RunResult r = p.board({"list"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Higher priority comes first: 1234, then the default 50, then 5. Status, assignee and priority
  // are padded to a minimum width, but a longer value is not cut. It pushes the rest of its line
  // to the right, as `pending_approval` and the long assignee do.
  EXPECT_EQ(r.out, wide + " [ready     ] @a-very-long-assignee-name pri=1234 — Wide\n" +  //
                       mid + " [pending_approval] @ann            pri= 50 — Mid\n" +       //
                       low + " [ready     ] @-              pri=  5 — Low\n");

  // Only one task belongs to ann, so the filter alone brings the result down to one row and the
  // limit of 2 is not reached.
  RunResult limited = p.board({"list", "--limit", "2", "--assignee", "ann", "--json"});
  ASSERT_EQ(limited.code, 0) << limited.err;
  const Json rows = Json::parse(limited.out);
  ASSERT_EQ(rows.size(), 1u);
  // A listed row carries fewer fields than the task document that create prints; the body and the
  // budget columns, for example, are left out.
  EXPECT_EQ(keys_of(rows[0]), (Strings{"id", "board_id", "title", "status", "assignee", "priority", "tenant_id",
                                       "workspace", "current_step_key", "created_at", "updated_at"}));
  EXPECT_EQ(rows[0]["id"], mid);
  EXPECT_TRUE(rows[0]["current_step_key"].is_null());
  // Here nothing is filtered, and the limit is what cuts three tasks to two.
  EXPECT_EQ(Json::parse(p.board({"list", "--limit", "2", "--json"}).out).size(), 2u);
}

// Archived tasks stay out of the list unless `--archived` is given or a `--status` names that
// status.
TEST(BoardList, ArchivedTasksOnlyWhenAskedFor) {
  BoardProject p;
  const std::string open = created(p, {"Open"});
  const std::string gone = created(p, {"Gone"});
  // The status is set directly in the table, so the test depends on no other command for
  // archiving.
  p.exec("UPDATE tasks SET status = 'archived' WHERE id = '" + gone + "'");
  const std::string other_tenant = created(p, {"Elsewhere", "--tenant", "acme"});
  struct Case {
    Strings options;
    Strings ids;  // in the order listed, all at priority 50, newest update first
  };
  // Several `--status` options widen the result: "ready" with "archived" lists all three tasks. An
  // unknown status gives an empty list, whereas create refuses one. Without `--tenant` the list
  // spans tenants, which is why the acme task appears beside those of the default tenant.
  const std::vector<Case> cases = {
      {{}, {other_tenant, open}},
      {{"--archived"}, {other_tenant, gone, open}},
      {{"--status", "archived"}, {gone}},
      {{"--status", "ready", "--status", "archived"}, {other_tenant, gone, open}},
      {{"--status", "no-such-status"}, {}},
      {{"--tenant", "acme"}, {other_tenant}},
  };
  // Distinct update times, so the order is fixed.
  p.exec("UPDATE tasks SET updated_at = '2026-01-01 00:00:01' WHERE id = '" + open + "';" +
         "UPDATE tasks SET updated_at = '2026-01-01 00:00:02' WHERE id = '" + gone + "';" +
         "UPDATE tasks SET updated_at = '2026-01-01 00:00:03' WHERE id = '" + other_tenant + "';");
  // Priorities are equal, so `updated_at` alone decides the order. The times end in :01 for open,
  // :02 for gone and :03 for other_tenant, hence the reversed order in the expected lists.
  for (const Case& c : cases) {
    Strings args = {"list", "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = p.board(args);
    ASSERT_EQ(r.code, 0) << r.err;
    Strings ids;
    for (const auto& row : Json::parse(r.out)) ids.push_back(row["id"]);
    EXPECT_EQ(ids, c.ids) << ::testing::PrintToString(c.options);
  }
}

// GoogleTest builds a new fixture object for each test, so every test here starts with a project
// and board of its own.
class BoardShow : public ::testing::Test {
 protected:
  BoardProject p;
};

TEST_F(BoardShow, BareTaskHasNoSections) {
  const std::string id = created(p, {"Bare"});
  // Removes the event that create stored and replaces the two changing times with fixed ones, so
  // that the whole output can be compared literally. The UPDATE needs no WHERE because the board
  // holds a single task.
  p.exec("DELETE FROM task_events; UPDATE tasks SET created_at = '2026-05-12 10:00:00', "
         "updated_at = '2026-05-12 10:00:00.250'");
  RunResult r = p.board({"show", id});
  ASSERT_EQ(r.code, 0) << r.err;
  // Body, claim, parents and children lines appear only when there is something to show, and so do
  // the runs, comments and events blocks. Times are printed with the offset +00:00, and a fraction
  // shows only where one is stored.
  EXPECT_EQ(r.out, "─── " + id + " ───\n" +
                       "title:    Bare\n"
                       "status:   ready\n"
                       "assignee: -\n"
                       "priority: 50\n"
                       "workspace:scratch\n"
                       "created:  2026-05-12T10:00:00+00:00\n"
                       "updated:  2026-05-12T10:00:00.250+00:00\n");

  RunResult missing = p.board({"show", "t_00000000"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "Error: task not found: t_00000000\n");
  EXPECT_EQ(missing.out, "");
}

// Fills every optional part of a task and compares the complete text, then the JSON document of
// the same task.
TEST_F(BoardShow, EverySection) {
  const std::string parent = created(p, {"Parent"});
  const std::string id = created(p, {"Full", "--body", "one\ntwo\nthree", "--assignee", "ann", "--parent", parent});
  const std::string child = created(p, {"Child", "--parent", id});
  // The events written during the setup carry the current time, so they are replaced by one with a
  // fixed time. This has to run after the child is created and linked; anything written to the
  // task later could change the times compared below.
  p.exec("DELETE FROM task_events WHERE task_id = '" + id + "';" +
         "UPDATE tasks SET claim_lock = 'lock-1', claim_expires_at = '2026-05-12 11:00:00', "
         "created_at = '2026-05-12 10:00:00', updated_at = '2026-05-12 10:00:01' WHERE id = '" + id + "';" +
         "INSERT INTO task_runs (id, task_id, attempt_no, started_at, ended_at, outcome, summary) VALUES "
         "('r_00000001', '" + id + "', 1, '2026-05-12 10:01:00', '2026-05-12 10:02:00', 'crashed', NULL),"
         "('r_00000002', '" + id + "', 2, '2026-05-12 10:03:00', NULL, NULL, 'half way');" +
         "INSERT INTO task_comments (task_id, body, author_label, created_at) VALUES "
         "('" + id + "', 'looks good', 'bob', '2026-05-12 10:04:00'), ('" + id + "', 'anon', NULL, '2026-05-12 10:05:00');" +
         "INSERT INTO task_events (task_id, kind, actor, created_at) VALUES ('" + id + "', 'created', 'cli', "
         "'2026-05-12 10:00:00');");
  RunResult r = p.board({"show", id});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "─── " + id + " ───\n" +
                       "title:    Full\n"
                       "body:     one\n"
                       "          two\n"
                       "          three\n"
                       "status:   todo\n"
                       "assignee: ann\n"
                       "priority: 50\n"
                       "workspace:scratch\n"
                       "claim:    lock-1 (exp 2026-05-12T11:00:00+00:00)\n"
                       "parents:  " + parent + "\n" +
                       "children: " + child + "\n" +
                       "created:  2026-05-12T10:00:00+00:00\n"
                       "updated:  2026-05-12T10:00:01+00:00\n"
                       "\n"
                       "runs (2):\n"
                       "  #2 2026-05-12T10:03:00+00:00 outcome=(open) half way\n"
                       "  #1 2026-05-12T10:01:00+00:00 outcome=crashed \n"
                       "\n"
                       "comments (2):\n"
                       "  [2026-05-12T10:04:00+00:00] bob: looks good\n"
                       "  [2026-05-12T10:05:00+00:00] ?: anon\n"
                       "\n"
                       "events (1):\n"
                       "  [2026-05-12T10:00:00+00:00] created\n");

  RunResult json = p.board({"show", id, "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  const Json detail = Json::parse(json.out);
  EXPECT_EQ(detail.dump(2) + "\n", json.out);
  EXPECT_EQ(keys_of(detail), (Strings{"task", "runs", "parents", "children", "events", "comments"}));
  EXPECT_EQ(detail["task"]["id"], id);
  // The JSON form ends its times in Z, while the text form of the same instant ends in +00:00.
  EXPECT_EQ(detail["task"]["claim_expires_at"], "2026-05-12T11:00:00Z");
  ASSERT_EQ(detail["runs"].size(), 2u);
  EXPECT_EQ(detail["runs"][0]["id"], "r_00000002");
  // The unfinished run has null here; the word `(open)` belongs to the text form alone.
  EXPECT_TRUE(detail["runs"][0]["ended_at"].is_null() && detail["runs"][0]["outcome"].is_null());
  EXPECT_EQ(detail["runs"][1]["ended_at"], "2026-05-12T10:02:00Z");
  // Links are given as plain arrays of task ids, not as nested task documents.
  EXPECT_EQ(detail["parents"], Json::array({parent}));
  EXPECT_EQ(detail["children"], Json::array({child}));
  EXPECT_EQ(keys_of(detail["events"][0]), (Strings{"id", "task_id", "run_id", "kind", "payload_json", "actor", "created_at"}));
  EXPECT_EQ(keys_of(detail["comments"][0]),
            (Strings{"id", "task_id", "body", "author_principal_id", "author_label", "in_reply_to", "created_at"}));
  EXPECT_EQ(detail["comments"][1]["body"], "anon");
  EXPECT_TRUE(detail["comments"][1]["author_label"].is_null());
}

TEST_F(BoardShow, FirstThirtyEventsAndComments) {
  const std::string id = created(p, {"Busy"});
  // 40 events (the "created" one and 39 more) and 40 comments.
  p.exec("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
         "INSERT INTO task_events (task_id, kind, payload_json, actor) SELECT '" + id + "', 'e' || i, '{\"i\":' || i || '}', 'cli' FROM n;" +
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
         "INSERT INTO task_comments (task_id, body, author_label) SELECT '" + id + "', 'c' || i, 'cli' FROM n;");
  RunResult json = p.board({"show", id, "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  const Json detail = Json::parse(json.out);
  // The inserted kinds start at e2, because the "created" event takes the first place. Index 29 is
  // therefore the thirtieth event, e30. The limit keeps the oldest thirty and drops the ten that
  // came last.
  ASSERT_EQ(detail["events"].size(), 30u);
  EXPECT_EQ(detail["events"][0]["kind"], "created");
  EXPECT_EQ(detail["events"][29]["kind"], "e30");
  // The payload is a string holding JSON text, passed on as stored and not unfolded into an
  // object.
  EXPECT_EQ(detail["events"][29]["payload_json"], "{\"i\":30}");
  ASSERT_EQ(detail["comments"].size(), 30u);
  EXPECT_EQ(detail["comments"][29]["body"], "c30");

  RunResult text = p.board({"show", id});
  // The number in the heading counts the entries shown, not the 40 that are stored.
  EXPECT_NE(text.out.find("\nevents (30):\n"), std::string::npos);
  EXPECT_NE(text.out.find("\ncomments (30):\n"), std::string::npos);
  EXPECT_EQ(text.out.find("e31"), std::string::npos);
}

TEST(BoardSearch, LinesAndRefusals) {
  BoardProject p;
  // Both tasks match "docs" by their title, but only this one has a body, which decides whether a
  // snippet line follows.
  const std::string id =
      created(p, {"Write docs", "--assignee", "ann", "--priority", "7", "--body", "the docs of the parser"});
  created(p, {"Other docs"});

  RunResult r = p.board({"search", "docs"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Describes one whole hit: the task line, the title line and an optional snippet line with the
  // match between « and ». Group 1 is the id and group 6 the snippet line. Either task fits the
  // pattern, so the order of the two hits is left open.
  const std::regex hit("(t_[0-9a-f]{8}) \\[(ready   )\\] @(ann         |-           ) pri=( {2}7| 50)  bm25=-\\d+\\.\\d{3}\n"
                       "   (Write docs|Other docs)\n"
                       "(   the «docs» of the parser\n)?");
  std::string rest = r.out;
  Strings ids;
  std::smatch m;
  // `match_continuous` lets a match begin only at the start of `rest`. Unexpected text between two
  // hits thus ends the loop and stays in `rest`, where the check below finds it.
  while (std::regex_search(rest, m, hit, std::regex_constants::match_continuous)) {
    ids.push_back(m[1]);
    EXPECT_EQ(m[6].matched, m[1] == id) << r.out;  // the snippet line only where there is a body
    // The match results point into `rest`, so this assignment must be the last use of `m` in each
    // round.
    rest = m.suffix();
  }
  EXPECT_EQ(rest, "") << r.out;
  EXPECT_EQ(ids.size(), 2u) << r.out;

  RunResult json = p.board({"search", "docs", "--limit", "1", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  const Json hits = Json::parse(json.out);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(keys_of(hits[0]), (Strings{"id", "title", "status", "assignee", "priority", "body_snippet", "score"}));
  EXPECT_TRUE(hits[0]["score"].is_number_float());

  EXPECT_EQ(p.board({"search", "zebra"}).out, "(no matches)\n");
  // A query of nothing but punctuation is no error: it finds nothing and exits with 0, in text and
  // in JSON alike.
  RunResult punctuation = p.board({"search", "!?*()"});
  EXPECT_EQ(punctuation.code, 0);
  EXPECT_EQ(punctuation.out, "(no matches)\n");
  EXPECT_EQ(p.board({"search", "()", "--json"}).out, "[]\n");

  // An opening quote that is never closed is refused, in contrast to the stray punctuation above.
  RunResult unbalanced = p.board({"search", "\"docs"});
  EXPECT_EQ(unbalanced.code, 1);
  EXPECT_EQ(unbalanced.out, "");
  EXPECT_EQ(unbalanced.err, "Error: unterminated string\n");
}

TEST(BoardRuns, HistoryNewestFirst) {
  BoardProject p;
  const std::string id = created(p, {"Worked"});
  // A task without runs and an id that does not exist give the same answer. Unlike show, runs does
  // not refuse an unknown task.
  EXPECT_EQ(p.board({"runs", id}).out, "(no runs)\n");
  EXPECT_EQ(p.board({"runs", "t_00000000"}).out, "(no runs)\n");
  EXPECT_EQ(p.board({"runs", id, "--json"}).out, "[]\n");

  // The first run has ended and has every shown value set; the second is still open and has no
  // profile. Together they cover both forms of each column.
  p.exec("INSERT INTO task_runs (id, task_id, attempt_no, profile, started_at, ended_at, outcome, summary, usd_spent) "
         "VALUES ('r_00000001', '" + id + "', 1, 'a-long-profile', '2026-05-12 10:00:00', '2026-05-12 10:05:00.5', "
         "'completed', 'all done', 0), "
         "('r_00000002', '" + id + "', 2, NULL, '2026-05-12 11:00:00', NULL, NULL, NULL, 1.25)");
  RunResult r = p.board({"runs", id});
  ASSERT_EQ(r.code, 0) << r.err;
  // A missing profile prints as `-`, a missing end as `(running)` and a missing outcome as
  // `(open)`. The long profile is printed whole, and the summary line is left out where there is
  // none. The stored fraction `.5` is filled up to `.500`.
  EXPECT_EQ(r.out,
            "#2 -          2026-05-12T11:00:00+00:00 → (running)  outcome=(open)\n"
            "#1 a-long-profile 2026-05-12T10:00:00+00:00 → 2026-05-12T10:05:00.500+00:00  outcome=completed\n"
            "   summary: all done\n");

  RunResult json = p.board({"runs", id, "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  const Json runs = Json::parse(json.out);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(keys_of(runs[0]), (Strings{"id", "task_id", "attempt_no", "profile", "step_key", "worker_pid", "started_at",
                                       "ended_at", "outcome", "summary", "metadata_json", "error", "tokens_used",
                                       "usd_spent", "log_path"}));
  EXPECT_EQ(runs[0]["id"], "r_00000002");
  EXPECT_TRUE(runs[0]["ended_at"].is_null() && runs[0]["outcome"].is_null());
  // The fraction is filled up to three digits in JSON as well.
  EXPECT_EQ(runs[1]["ended_at"], "2026-05-12T10:05:00.500Z");
  // Whole-number dollars keep their decimal point.
  EXPECT_NE(json.out.find("\"usd_spent\": 0.0,"), std::string::npos) << json.out;
  // Both amounts are looked for in the printed text, because parsed JSON numbers 0 and 0.0 compare
  // equal and would hide a lost decimal point.
  EXPECT_NE(json.out.find("\"usd_spent\": 1.25,"), std::string::npos) << json.out;
}

}  // namespace
}  // namespace orv::testing
