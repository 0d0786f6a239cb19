// The board store's task status, event log, creation, update, listing and
// search, on a real migrated board.db.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board_database.h"
#include "board/task_types.h"
#include "support/board_store.h"
#include "util/json_instances.h"

namespace orv::board {
namespace {

using testing::BoardStore;

// The smallest task the tests need. Its actor "cli" is what the checks on the created event expect
// to find.
NewTask titled(std::string title, TaskStatus status = TaskStatus::Ready) {
  NewTask t;
  t.title = std::move(title);
  t.status = status;
  t.actor = "cli";
  return t;
}

// Boards beside "default" for the tests that spread tasks over several.
void add_boards(BoardStore& s) {
  s.exec("INSERT INTO boards (id, display_name) VALUES ('other', 'Other'), ('b1', 'B1'), "
         "('b2', 'B2')");
}

// Goes through create_task, so each task made here also brings a created event that later event
// counts have to allow for. A failure is recorded but does not stop the test; the id is then
// empty.
std::string make(BoardStore& s, NewTask t) {
  auto task = s.db().create_task(t);
  EXPECT_TRUE(task) << (task ? "" : task.error().chain());
  return task ? task->id : std::string();
}

// --- Status and events ---

TEST(BoardStatusEvents, SetStatusWritesStatusAndOneEvent) {
  BoardStore s;
  const std::string id = make(s, titled("a"));
  // CURRENT_TIMESTAMP counts whole seconds, so an update right after creation could leave the same
  // text. Backdating the row makes the change visible.
  s.exec("UPDATE tasks SET updated_at = '2000-01-01 00:00:00' WHERE id = '" + id + "'");
  ASSERT_TRUE(s.db().set_status(id, TaskStatus::Done));
  EXPECT_EQ(s.one("SELECT status FROM tasks WHERE id = '" + id + "'"), "done");
  EXPECT_NE(s.one("SELECT updated_at FROM tasks WHERE id = '" + id + "'"), "2000-01-01 00:00:00");
  // The fields are joined into one string to compare the whole event at once. ifnull is needed
  // because joining a NULL with || would make the entire result NULL.
  EXPECT_EQ(s.texts("SELECT kind || '|' || actor || '|' || payload_json || '|' || ifnull(run_id, '-') "
                    "FROM task_events WHERE task_id = '" + id + "' AND kind != 'created'"),
            std::vector<std::string>{"status_changed|system|{\"status\":\"done\"}|-"});
  // The same status again still logs.
  ASSERT_TRUE(s.db().set_status(id, TaskStatus::Done));
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM task_events WHERE kind = 'status_changed'"), "2");
}

TEST(BoardStatusEvents, EveryStatusIsStorable) {
  BoardStore s;
  const std::string id = make(s, titled("a"));
  // The texts stand in the order of kTaskStatuses, since the loop pairs the two by index.
  const std::vector<std::string> texts = {"plan", "triage", "todo", "ready", "running",
                                          "blocked", "done", "archived", "pending_approval"};
  // Asserted before the loop, so a status added without its text stops the test here instead of
  // reading past the end of texts.
  ASSERT_EQ(kTaskStatuses.size(), texts.size());
  for (std::size_t i = 0; i < kTaskStatuses.size(); ++i) {
    EXPECT_EQ(task_status_text(kTaskStatuses[i]), texts[i]);
    EXPECT_EQ(parse_task_status(texts[i]), kTaskStatuses[i]);
    ASSERT_TRUE(s.db().set_status(id, kTaskStatuses[i])) << texts[i];
    EXPECT_EQ(s.one("SELECT status FROM tasks WHERE id = '" + id + "'"), texts[i]);
  }
  // Parsing is exact: another letter case or an empty text gives no status.
  EXPECT_EQ(parse_task_status("Ready"), std::nullopt);
  EXPECT_EQ(parse_task_status(""), std::nullopt);
}

TEST(BoardStatusEvents, UnknownTaskFailsAndLeavesNothing) {
  BoardStore s;
  // The id has the right form but no task behind it, so what fails is the event's foreign key.
  auto r = s.db().set_status("t_00000000", TaskStatus::Done);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().chain().find("FOREIGN KEY"), std::string::npos) << r.error().chain();
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM task_events"), "0");
  // append_event meets the same foreign key, here without a status change around it.
  auto e = s.db().append_event("t_00000000", "note", nlohmann::json::object(), "cli");
  EXPECT_FALSE(e);
}

TEST(BoardStatusEvents, SetStatusIsAtomicWhenItsEventFails) {
  BoardStore s;
  const std::string id = make(s, titled("a"));
  // The trigger rejects status_changed events alone. The status update can then survive only if it
  // is not in the same transaction as its event.
  s.exec("CREATE TRIGGER test_fail BEFORE INSERT ON task_events WHEN NEW.kind = 'status_changed' "
         "BEGIN SELECT RAISE(ABORT, 'test trigger'); END;");
  auto r = s.db().set_status(id, TaskStatus::Blocked);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().chain().find("test trigger"), std::string::npos);
  EXPECT_EQ(s.one("SELECT status FROM tasks WHERE id = '" + id + "'"), "ready");
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM task_events WHERE kind = 'status_changed'"), "0");
  // The store is still usable afterwards.
  s.exec("DROP TRIGGER test_fail");
  // This would fail if the earlier error had left its transaction open.
  EXPECT_TRUE(s.db().set_status(id, TaskStatus::Blocked));
}

TEST(BoardStatusEvents, AppendEventIdsAndPayloads) {
  BoardStore s;
  const std::string id = make(s, titled("a"));
  // A JSON null is stored as the four-letter text "null", not as an SQL NULL.
  auto first = s.db().append_event(id, "note", nlohmann::json(nullptr), "cli");
  // The keys are given as b, a, but nlohmann::json keeps objects sorted by key, so the stored text
  // starts with a.
  auto second = s.db().append_event(id, "note", nlohmann::json{{"b", 1}, {"a", "x"}}, "system");
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  // No other event is written between the two calls, so the ids are neighbours.
  EXPECT_EQ(*second, *first + 1);
  EXPECT_EQ(s.one("SELECT payload_json FROM task_events WHERE id = " + std::to_string(*first)), "null");
  EXPECT_EQ(s.one("SELECT payload_json FROM task_events WHERE id = " + std::to_string(*second)),
            "{\"a\":\"x\",\"b\":1}");
  // An appended event belongs to no run: the NULL run_id turns into "-" and the actor follows,
  // giving "-system".
  EXPECT_EQ(s.one("SELECT ifnull(run_id, '-') || actor FROM task_events WHERE id = " +
                  std::to_string(*second)),
            "-system");
}

TEST(BoardStatusEvents, CountReadyCountsEveryBoardAndClaim) {
  BoardStore s;
  add_boards(s);
  NewTask other = titled("b");
  other.board_id = "other";
  make(s, titled("a"));
  const std::string claimed = make(s, other);
  make(s, titled("c", TaskStatus::Todo));
  s.exec("UPDATE tasks SET claim_lock = 'x' WHERE id = '" + claimed + "'");
  auto n = s.db().count_ready();
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2);
}

// --- Creation ---

TEST(BoardCreateTask, DefaultsAndCreatedEvent) {
  BoardStore s;
  auto t = s.db().create_task(titled("write docs"));
  // The streamed part of an ASSERT runs only on failure, so error() is not called on a good
  // result.
  ASSERT_TRUE(t) << t.error().chain();
  // Ten characters are the prefix "t_" and eight lower-case hex digits. The digit check below
  // starts at position 2 because the prefix itself is not hex.
  EXPECT_EQ(t->id.size(), 10u);
  EXPECT_EQ(t->id.substr(0, 2), "t_");
  EXPECT_EQ(t->id.find_first_not_of("0123456789abcdef", 2), std::string::npos);
  EXPECT_EQ(t->board_id, "default");
  EXPECT_EQ(t->tenant_id, "self");
  EXPECT_EQ(t->priority, 50);
  EXPECT_EQ(t->workspace, "scratch");
  EXPECT_EQ(t->status, "ready");
  EXPECT_EQ(t->body, std::nullopt);
  EXPECT_EQ(t->assignee, std::nullopt);
  EXPECT_EQ(s.texts("SELECT kind || '|' || payload_json || '|' || actor FROM task_events"),
            std::vector<std::string>{"created|{}|cli"});
  // create_task issues no insert for tasks_fts, so this row has to follow from the insert into
  // tasks.
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM tasks_fts WHERE task_id = '" + t->id + "'"), "1");
}

TEST(BoardCreateTask, GivenFieldsAreStored) {
  BoardStore s;
  add_boards(s);
  // Every value set here differs from its default, so a field that is dropped or bound to a
  // neighbouring column shows up in the checks below.
  NewTask n = titled("plan it", TaskStatus::Plan);
  n.body = "the body";
  n.assignee = "ana";
  n.priority = 7;
  n.workspace = "dir:/tmp/x";
  n.skills_json = "[\"a\"]";
  n.max_runtime_seconds = 60;
  n.max_retries = 2;
  n.model_override = "m";
  n.board_id = "b1";
  n.tenant_id = "t1";
  n.current_step_key = "draft";
  n.actor = "cli:plan";
  auto t = s.db().create_task(n);
  ASSERT_TRUE(t) << t.error().chain();
  EXPECT_EQ(t->status, "plan");
  EXPECT_EQ(t->body, "the body");
  EXPECT_EQ(t->assignee, "ana");
  EXPECT_EQ(t->priority, 7);
  EXPECT_EQ(t->workspace, "dir:/tmp/x");
  EXPECT_EQ(t->skills_json, "[\"a\"]");
  EXPECT_EQ(t->max_runtime_seconds, 60);
  EXPECT_EQ(t->max_retries, 2);
  EXPECT_EQ(t->model_override, "m");
  EXPECT_EQ(t->board_id, "b1");
  EXPECT_EQ(t->tenant_id, "t1");
  EXPECT_EQ(t->current_step_key, "draft");
  EXPECT_EQ(s.one("SELECT actor FROM task_events"), "cli:plan");
}

TEST(BoardCreateTask, WorkspaceForms) {
  struct Case {
    std::string workspace;
    bool ok;
  };
  // The accepted forms are "scratch", "worktree" and "dir:" followed by an absolute path. The
  // empty string is refused rather than replaced, because the default applies to an unset
  // workspace.
  const std::vector<Case> cases = {
      {"scratch", true}, {"worktree", true}, {"dir:/srv/app", true}, {"dir:relative", false},
      {"elsewhere", false}, {"", false}};
  BoardStore s;
  for (const Case& c : cases) {
    NewTask n = titled("w");
    n.workspace = c.workspace;
    auto t = s.db().create_task(n);
    EXPECT_EQ(static_cast<bool>(t), c.ok) << c.workspace;
    if (!t) {
      // message() gives the outermost context, which shows that the refusal came from the task
      // insert and not from the event.
      EXPECT_EQ(t.error().message(), "INSERT task") << c.workspace;
    }
  }
  // One created event for each of the three accepted forms; the refused ones leave none behind.
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM task_events"), "3");
}

TEST(BoardCreateTask, IdempotencyKeyPerBoard) {
  BoardStore s;
  add_boards(s);
  NewTask n = titled("once");
  n.idempotency_key = "k1";
  ASSERT_TRUE(s.db().create_task(n));
  // Repeating a key on the same board is an error; the existing task is not returned in its place.
  auto again = s.db().create_task(n);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "INSERT task");
  // The same key on another board is free, so uniqueness covers board and key together.
  n.board_id = "other";
  EXPECT_TRUE(s.db().create_task(n));
  // Without a key any number of equal tasks is fine.
  EXPECT_TRUE(s.db().create_task(titled("same")));
  EXPECT_TRUE(s.db().create_task(titled("same")));
  // Four rows: k1 on the default board, k1 on "other", and the two tasks without a key. The
  // refused repeat added neither a task nor an event.
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM tasks"), "4");
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM task_events"), "4");
}

TEST(BoardCreateTask, IsAtomicWhenItsEventFails) {
  BoardStore s;
  // The created event is inserted after the task, so by the time this trigger fires there is a
  // task row, and its full-text row, to roll back.
  s.exec("CREATE TRIGGER test_fail BEFORE INSERT ON task_events WHEN NEW.kind = 'created' "
         "BEGIN SELECT RAISE(ABORT, 'test trigger'); END;");
  auto t = s.db().create_task(titled("never"));
  ASSERT_FALSE(t);
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM tasks"), "0");
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM tasks_fts"), "0");
}

// --- Update ---

TEST(BoardUpdateTask, PatchCases) {
  BoardStore s;
  NewTask n = titled("old title");
  n.body = "old body";
  n.assignee = "ana";
  n.skills_json = "[]";
  n.max_runtime_seconds = 10;
  const std::string id = make(s, n);
  const std::string where = " FROM tasks WHERE id = '" + id + "'";
  // A fixed old time lets the test tell an untouched row from an updated one, whatever second it
  // runs in.
  s.exec("UPDATE tasks SET updated_at = '2000-01-01 00:00:00'");

  // An empty patch touches nothing, not even updated_at.
  ASSERT_TRUE(s.db().update_task(id, TaskPatch{}));
  EXPECT_EQ(s.one("SELECT updated_at" + where), "2000-01-01 00:00:00");

  // emplace() without an argument sets the outer optional and leaves the inner one empty, which
  // asks for NULL. A field left unset, like the title here, keeps its value.
  TaskPatch clear;
  clear.assignee.emplace();
  clear.max_runtime_seconds.emplace();
  clear.skills_json.emplace();
  ASSERT_TRUE(s.db().update_task(id, clear));
  // ifnull makes each cleared column readable as "NULL". The old title at the end shows that an
  // unset field was left alone.
  EXPECT_EQ(s.one("SELECT ifnull(assignee, 'NULL') || ifnull(max_runtime_seconds, 'NULL') || "
                  "ifnull(skills_json, 'NULL') || title" + where),
            "NULLNULLNULLold title");
  EXPECT_NE(s.one("SELECT updated_at" + where), "2000-01-01 00:00:00");

  TaskPatch set;
  set.title = "fresh heading";
  set.body = "new words";
  set.priority = 90;
  // With an argument, emplace fills the inner optional too, so a value is written instead of NULL.
  set.assignee.emplace("bo");
  set.max_runtime_seconds.emplace(30);
  set.skills_json.emplace("[\"x\"]");
  ASSERT_TRUE(s.db().update_task(id, set));
  EXPECT_EQ(s.one("SELECT title || '|' || body || '|' || priority || '|' || assignee || '|' || "
                  "max_runtime_seconds || '|' || skills_json" + where),
            "fresh heading|new words|90|bo|30|[\"x\"]");
  // The full-text row follows the new title.
  auto hits = s.db().search_tasks("heading", 10);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  // "old" stood in both the former title and the former body, so an empty result shows that both
  // were replaced in the index.
  auto old_hits = s.db().search_tasks("old", 10);
  ASSERT_TRUE(old_hits);
  EXPECT_TRUE(old_hits->empty());

  // An id without a task succeeds and changes nothing.
  EXPECT_TRUE(s.db().update_task("t_ffffffff", set));
  EXPECT_EQ(s.one("SELECT COUNT(*) FROM tasks"), "1");
}

// --- Listing ---

TEST(BoardListTasks, FilterCases) {
  BoardStore s;
  add_boards(s);
  // Priority, board, assignee and tenant are spelled out for each task, so the expected lists
  // below can be worked out from the calls.
  auto add = [&](std::string title, TaskStatus st, std::int64_t prio, std::string board,
                 std::optional<std::string> who, std::string tenant) {
    NewTask n = titled(std::move(title), st);
    n.priority = prio;
    n.board_id = std::move(board);
    n.assignee = std::move(who);
    n.tenant_id = std::move(tenant);
    return make(s, n);
  };
  add("low", TaskStatus::Ready, 10, "default", "ana", "self");
  add("high", TaskStatus::Todo, 90, "default", "bo", "self");
  add("mid-old", TaskStatus::Ready, 50, "default", std::nullopt, "self");
  add("mid-new", TaskStatus::Blocked, 50, "default", "ana", "other");
  add("gone", TaskStatus::Archived, 99, "default", "ana", "self");
  add("elsewhere", TaskStatus::Ready, 40, "b2", "ana", "self");
  // Both tasks have priority 50. Distinct times decide their order, which would otherwise be open
  // if they were created within the same second.
  s.exec("UPDATE tasks SET updated_at = '2020-01-01 00:00:00' WHERE title = 'mid-old'");
  s.exec("UPDATE tasks SET updated_at = '2021-01-01 00:00:00' WHERE title = 'mid-new'");

  struct Case {
    std::string name;
    TaskListFilter filter;
    std::vector<std::string> titles;
  };
  // Builds a filter in place from a lambda that sets the fields a case is about; the rest stay
  // unset.
  auto f = [](auto setup) {
    TaskListFilter filter;
    setup(filter);
    return filter;
  };
  // Expected order is by priority, 90, 50, 50, 40, 10, with mid-new before mid-old because 2021 is
  // later than 2020. "gone" has 99 and leads wherever archived tasks are let in. In the combined
  // case the board drops "elsewhere", the tenant drops "mid-new" and the assignee drops "high" and
  // "mid-old", which leaves "gone" and "low".
  const std::vector<Case> cases = {
      {"empty filter: no archived, priority then newest", TaskListFilter{},
       {"high", "mid-new", "mid-old", "elsewhere", "low"}},
      {"include archived", f([](TaskListFilter& x) { x.include_archived = true; }),
       {"gone", "high", "mid-new", "mid-old", "elsewhere", "low"}},
      {"archived named explicitly",
       f([](TaskListFilter& x) { x.statuses = std::vector<std::string>{"archived"}; }), {"gone"}},
      {"empty status list", f([](TaskListFilter& x) { x.statuses = std::vector<std::string>{}; }), {}},
      {"two statuses",
       f([](TaskListFilter& x) { x.statuses = std::vector<std::string>{"todo", "blocked"}; }),
       {"high", "mid-new"}},
      {"unknown status", f([](TaskListFilter& x) { x.statuses = std::vector<std::string>{"nope"}; }),
       {}},
      {"board", f([](TaskListFilter& x) { x.board_id = "b2"; }), {"elsewhere"}},
      {"assignee", f([](TaskListFilter& x) { x.assignee = "ana"; }), {"mid-new", "elsewhere", "low"}},
      {"tenant", f([](TaskListFilter& x) { x.tenant_id = "other"; }), {"mid-new"}},
      {"all together",
       f([](TaskListFilter& x) {
         x.board_id = "default";
         x.assignee = "ana";
         x.tenant_id = "self";
         x.include_archived = true;
       }),
       {"gone", "low"}},
      {"limit", f([](TaskListFilter& x) { x.limit = 2; }), {"high", "mid-new"}},
  };
  for (const Case& c : cases) {
    auto rows = s.db().list_tasks(c.filter);
    ASSERT_TRUE(rows) << c.name << ": " << rows.error().chain();
    std::vector<std::string> titles;
    for (const TaskSummary& r : *rows) titles.push_back(r.title);
    EXPECT_EQ(titles, c.titles) << c.name;
  }
}

TEST(BoardListTasks, DefaultLimitIsOneHundred) {
  BoardStore s;
  // The recursive query yields 1 to 101, one row more than the default limit, with ids from
  // t_00000001 to t_00000065.
  std::string sql = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 101) "
                    "INSERT INTO tasks (id, title, status) SELECT printf('t_%08x', i), 'x', 'ready' FROM n";
  s.exec(sql);
  auto rows = s.db().list_tasks(TaskListFilter{});
  ASSERT_TRUE(rows) << rows.error().chain();
  EXPECT_EQ(rows->size(), 100u);
  const TaskSummary& r = rows->front();
  // The rows were inserted without board or workspace and not through create_task, so these values
  // are the defaults of the table itself.
  EXPECT_EQ(r.board_id, "default");
  EXPECT_EQ(r.status, "ready");
  EXPECT_EQ(r.workspace, "scratch");
}

// --- Search ---

TEST(BoardSearchTasks, SanitisingCases) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Each replaced character turns into one space and runs are not merged: between x and y the
  // star, the bracket, the blank and the caret leave four. A dash of several bytes still gives one
  // space, as does a stray byte that is not UTF-8. Quotes, apostrophes, underscores, hyphens, tabs
  // and letters of other scripts stay. The last input is joined from two literals because "\xffb"
  // would read the b as part of the escape.
  const std::vector<Case> cases = {
      {"plain words 42", "plain words 42"},
      {"a+b:c", "a b c"},
      {"\"exact phrase\" OR it's", "\"exact phrase\" OR it's"},
      {"snake_case-word", "snake_case-word"},
      {"(x*) ^y; {z}", " x    y   z "},
      {"caf\u00e9 \u65e5\u672c \u0436\u0443\u043a", "caf\u00e9 \u65e5\u672c \u0436\u0443\u043a"},
      {"tab\there", "tab\there"},
      {"\u2014dash\u00bb", " dash "},
      {std::string("a\xff") + "b", "a b"},
  };
  for (const Case& c : cases) EXPECT_EQ(search_match_text(c.in), c.out) << c.in;
}

TEST(BoardSearchTasks, FindsEveryStatusAndBoardBestFirst) {
  BoardStore s;
  add_boards(s);
  NewTask a = titled("deploy the gateway");
  // The word occurs once in the title and three times in the body here, against once in the title
  // of the archived task, so this one should rank first.
  a.body = "gateway gateway gateway config";
  make(s, a);
  NewTask b = titled("archived gateway note", TaskStatus::Archived);
  b.board_id = "b2";
  make(s, b);
  make(s, titled("unrelated"));

  auto hits = s.db().search_tasks("gateway", 10);
  ASSERT_TRUE(hits) << hits.error().chain();
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].title, "deploy the gateway");
  // A smaller bm25 score is the better match.
  EXPECT_LE((*hits)[0].score, (*hits)[1].score);
  EXPECT_EQ((*hits)[1].status, "archived");
  ASSERT_TRUE((*hits)[0].body_snippet);
  EXPECT_NE((*hits)[0].body_snippet->find("\u00abgateway\u00bb"), std::string::npos)
      << *(*hits)[0].body_snippet;

  auto one = s.db().search_tasks("gateway", 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);

  // A colon is no column filter once sanitised.
  auto colon = s.db().search_tasks("title:gateway", 10);
  // The query becomes the two plain words "title gateway". The check is that it runs without
  // error, not what it finds.
  ASSERT_TRUE(colon) << colon.error().chain();
}

TEST(BoardSearchTasks, EmptyAndInvalidQueries) {
  BoardStore s;
  make(s, titled("x"));
  // Punctuation only: no query runs, even with the table gone.
  s.exec("DROP TABLE tasks_fts");
  // With the table dropped, any query that did run would fail, so success here proves the early
  // return in search_tasks.
  for (std::string q : {"", "   ", "+:;()*", "\u00bb\u00ab"}) {
    auto hits = s.db().search_tasks(q, 10);
    ASSERT_TRUE(hits) << q;
    EXPECT_TRUE(hits->empty()) << q;
  }
  // A real word does reach the database and fails, which confirms that the table is gone.
  EXPECT_FALSE(s.db().search_tasks("x", 10));
}

TEST(BoardSearchTasks, UnbalancedQuoteIsAnError) {
  BoardStore s;
  make(s, titled("x"));
  // Cleaning keeps double quotes so that phrases work. The open one therefore reaches MATCH, where
  // it is a syntax error.
  EXPECT_FALSE(s.db().search_tasks("\"open", 10));
}

}  // namespace
}  // namespace orv::board
