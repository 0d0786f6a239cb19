/*
 * Checks the link, unlink, comment and worker pid operations of BoardDatabase against a real
 * SQLite store. A fixture holds one BoardStore per test; setup goes in as plain SQL, the operation
 * under test goes through db(), and the outcome is read back with SQL, so a fault in one operation
 * is not hidden by another. Several tests are tables of cases: those that depend on status empty
 * the tables before each case, while the cycle cases build on one another. Triggers that abort a
 * write are used to show that an operation's changes are undone together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board/board_database.h"
#include "support/board_store.h"

namespace orv::board {
namespace {

using Lines = std::vector<std::string>;

class BoardLinks : public ::testing::Test {
 protected:
  // Tasks t_<name> with the given statuses.
  void tasks(std::initializer_list<std::pair<const char*, const char*>> rows) {
    // The id doubles as the title, and columns not named here take the schema's defaults. The
    // values are spliced into the SQL, so they must not contain quotes.
    for (const auto& [id, status] : rows)
      board_.exec(std::string("INSERT INTO tasks (id, title, status) VALUES ('") + id + "', '" + id + "', '" +
                  status + "');");
  }
  std::string status(std::string_view id) {
    return board_.one("SELECT status FROM tasks WHERE id = '" + std::string(id) + "'");
  }
  Lines events(std::string_view id) {
    // Joining with NULL gives NULL in SQL, so the missing run id is replaced by '-'. Without that,
    // the whole line of an event with no run would be lost.
    return board_.texts("SELECT kind || ' ' || payload_json || ' ' || actor || ' ' || coalesce(run_id, '-') "
                        "FROM task_events WHERE task_id = '" +
                        std::string(id) + "' ORDER BY id");
  }
  // Sorted by the joined text, so expected lists do not depend on the order of insertion.
  Lines links() { return board_.texts("SELECT parent_id || '>' || child_id FROM task_links ORDER BY 1"); }

  orv::testing::BoardStore board_;
};

TEST_F(BoardLinks, ParentsAndChildrenReadBothDirections) {
  tasks({{"t_a", "todo"}, {"t_b", "todo"}, {"t_c", "todo"}});
  board_.exec("INSERT INTO task_links VALUES ('t_a', 't_c'), ('t_b', 't_c'), ('t_a', 't_b');");
  auto parents = board_.db().parents_of("t_c");
  ASSERT_TRUE(parents) << parents.error().chain();
  // parents_of and children_of promise no order, so the results are sorted before comparing.
  std::sort(parents->begin(), parents->end());
  EXPECT_EQ(*parents, (Lines{"t_a", "t_b"}));
  auto children = board_.db().children_of("t_a");
  ASSERT_TRUE(children);
  std::sort(children->begin(), children->end());
  EXPECT_EQ(*children, (Lines{"t_b", "t_c"}));
  EXPECT_EQ(board_.db().parents_of("t_a").value(), Lines{});
  // An id with no task behind it is an empty list, not an error.
  EXPECT_EQ(board_.db().children_of("t_nobody").value(), Lines{});
}

TEST_F(BoardLinks, LinkRefusesSelfLinksAndCycles) {
  tasks({{"t_a", "todo"}, {"t_b", "todo"}, {"t_c", "todo"}});
  // Builds the chain t_a>t_b>t_c that the cases below try to close.
  ASSERT_TRUE(board_.db().add_link("t_a", "t_b"));
  ASSERT_TRUE(board_.db().add_link("t_b", "t_c"));
  struct Case {
    const char* parent;
    const char* child;
    const char* error;  // empty: succeeds
  };
  // The cases share one store and run in order. The second closes a loop of two tasks, the third a
  // loop through t_b; of the last two, the repeated edge adds no row and t_a>t_c adds one.
  const Case cases[] = {
      {"t_a", "t_a", "self-link refused: t_a"},
      {"t_b", "t_a", "cycle: t_a already reaches t_b transitively"},
      {"t_c", "t_a", "cycle: t_a already reaches t_c transitively"},
      {"t_a", "t_b", ""},  // an edge that exists already
      {"t_a", "t_c", ""},  // a second path is no cycle
  };
  for (const auto& c : cases) {
    auto done = board_.db().add_link(c.parent, c.child);
    if (*c.error == '\0') {
      EXPECT_TRUE(done) << c.parent << ">" << c.child << ": " << done.error().chain();
    } else {
      ASSERT_FALSE(done) << c.parent << ">" << c.child;
      EXPECT_EQ(done.error().chain(), c.error);
    }
  }
  // Two links from the setup plus t_a>t_c; the refused cases left no row behind.
  EXPECT_EQ(links(), (Lines{"t_a>t_b", "t_a>t_c", "t_b>t_c"}));

  // The walk starts at t_missing, finds no children and reports no cycle, so it is the insert's
  // foreign key that refuses the link.
  auto unknown = board_.db().add_link("t_a", "t_missing");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().chain().find("FOREIGN KEY"), std::string::npos) << unknown.error().chain();
  EXPECT_EQ(links().size(), 3u);
}

TEST_F(BoardLinks, LinkDemotesOnlyAReadyChildOfAnUnfinishedParent) {
  struct Case {
    const char* parent_status;
    const char* child_status;
    const char* child_after;
    Lines events;
  };
  const Case cases[] = {
      {"done", "ready", "ready", {}},
      {"todo", "ready", "todo", {"status_changed {\"status\":\"todo\",\"waiting_on\":\"t_p\"} system -"}},
      {"archived", "ready", "todo", {"status_changed {\"status\":\"todo\",\"waiting_on\":\"t_p\"} system -"}},
      {"todo", "running", "running", {}},
      {"running", "todo", "todo", {}},
  };
  for (const auto& c : cases) {
    // Links go before the tasks they refer to, because foreign keys are enforced.
    board_.exec("DELETE FROM task_links; DELETE FROM task_events; DELETE FROM tasks;");
    tasks({{"t_p", c.parent_status}, {"t_c", c.child_status}});
    auto done = board_.db().add_link("t_p", "t_c");
    ASSERT_TRUE(done) << done.error().chain();
    EXPECT_EQ(status("t_c"), c.child_after) << c.parent_status << "/" << c.child_status;
    EXPECT_EQ(events("t_c"), c.events) << c.parent_status << "/" << c.child_status;
  }
}

TEST_F(BoardLinks, UnlinkPromotesAChildThatWaitsForNothing) {
  struct Case {
    const char* name;
    const char* other_parent;  // status of a second parent, or nullptr
    const char* child_status;
    bool edge_exists;
    const char* child_after;
    std::size_t events;
  };
  const Case cases[] = {
      {"last unfinished parent", nullptr, "todo", true, "ready", 1},
      {"done second parent", "done", "todo", true, "ready", 1},
      {"unfinished second parent", "running", "todo", true, "todo", 0},
      {"blocked child", nullptr, "blocked", true, "blocked", 0},
      {"running child", nullptr, "running", true, "running", 0},
      {"missing edge", nullptr, "todo", false, "ready", 1},
  };
  for (const auto& c : cases) {
    board_.exec("DELETE FROM task_links; DELETE FROM task_events; DELETE FROM tasks;");
    tasks({{"t_p", "todo"}, {"t_c", c.child_status}});
    // The edge is inserted directly and not with add_link, which could change the child's status
    // or log an event of its own and spoil the count below.
    if (c.edge_exists) board_.exec("INSERT INTO task_links VALUES ('t_p', 't_c');");
    if (c.other_parent) {
      tasks({{"t_q", c.other_parent}});
      board_.exec("INSERT INTO task_links VALUES ('t_q', 't_c');");
    }
    auto done = board_.db().unlink("t_p", "t_c");
    ASSERT_TRUE(done) << c.name << ": " << done.error().chain();
    EXPECT_EQ(board_.one("SELECT count(*) FROM task_links WHERE parent_id = 't_p'"), "0") << c.name;
    EXPECT_EQ(status("t_c"), c.child_after) << c.name;
    auto log = events("t_c");
    EXPECT_EQ(log.size(), c.events) << c.name;
    if (c.events == 1) {
      EXPECT_EQ(log[0], "status_changed {\"status\":\"ready\"} system -");
    }
  }
}

// A write and its event go together: an event insert that fails undoes the
// link, the demotion or the promotion before it.
TEST_F(BoardLinks, AFailingEventLeavesLinksAndStatusesAsTheyWere) {
  tasks({{"t_p", "todo"}, {"t_c", "ready"}, {"t_d", "todo"}});
  board_.exec("INSERT INTO task_links VALUES ('t_p', 't_d');");
  // RAISE(ABORT) backs out just the failing statement and leaves the transaction open, so undoing
  // the earlier link and status changes is up to write_transaction.
  board_.exec(
      "CREATE TRIGGER refuse_events BEFORE INSERT ON task_events "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");

  auto linked = board_.db().add_link("t_p", "t_c");
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().chain().find("refused by test"), std::string::npos);
  EXPECT_EQ(status("t_c"), "ready");

  auto unlinked = board_.db().unlink("t_p", "t_d");
  ASSERT_FALSE(unlinked);
  EXPECT_EQ(status("t_d"), "todo");
  // One line proves two things: the deleted t_p>t_d is back, and the t_p>t_c inserted by the
  // failed add_link is gone.
  EXPECT_EQ(links(), Lines{"t_p>t_d"});
  EXPECT_EQ(board_.one("SELECT count(*) FROM task_events"), "0");

  // The store stays usable after the failures.
  board_.exec("DROP TRIGGER refuse_events;");
  EXPECT_TRUE(board_.db().unlink("t_p", "t_d"));
  EXPECT_EQ(status("t_d"), "ready");
}

TEST_F(BoardLinks, CommentsAppendAndListOldestFirst) {
  tasks({{"t_a", "todo"}, {"t_b", "todo"}});
  auto first = board_.db().add_comment("t_a", "one", "p_1", "ann", std::nullopt);
  ASSERT_TRUE(first) << first.error().chain();
  // Absent author fields are stored as NULL, and the reply points at the id returned for the first
  // comment.
  auto second = board_.db().add_comment("t_a", "two", std::nullopt, std::nullopt, *first);
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_GT(*second, *first);
  ASSERT_TRUE(board_.db().add_comment("t_b", "other", std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(board_.db().add_comment("t_a", "three", std::nullopt, "bob", std::nullopt));

  auto bad_reply = board_.db().add_comment("t_a", "x", std::nullopt, std::nullopt, 9999);
  ASSERT_FALSE(bad_reply);
  EXPECT_NE(bad_reply.error().chain().find("FOREIGN KEY"), std::string::npos);
  auto bad_task = board_.db().add_comment("t_missing", "x", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(bad_task);
  EXPECT_NE(bad_task.error().chain().find("FOREIGN KEY"), std::string::npos);
  EXPECT_EQ(board_.one("SELECT count(*) FROM task_events"), "0");  // comments log nothing

  auto all = board_.db().list_comments("t_a", 10);
  ASSERT_TRUE(all) << all.error().chain();
  // The comment on t_b and the two refused inserts must not show up here.
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].body, "one");
  EXPECT_EQ((*all)[0].author_principal_id, "p_1");
  EXPECT_EQ((*all)[0].author_label, "ann");
  EXPECT_EQ((*all)[0].in_reply_to, std::nullopt);
  EXPECT_EQ((*all)[1].in_reply_to, *first);
  EXPECT_EQ((*all)[1].author_label, std::nullopt);
  EXPECT_EQ((*all)[2].body, "three");

  // The limit keeps the oldest.
  auto two = board_.db().list_comments("t_a", 2);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].body, "two");
  EXPECT_TRUE(board_.db().list_comments("t_none", 5).value().empty());
}

TEST_F(BoardLinks, WorkerPidGoesOnTheRunAndItsTaskTogether) {
  tasks({{"t_a", "running"}});
  // CURRENT_TIMESTAMP counts whole seconds, so a task created and updated within one second would
  // show no change. An old date makes the update visible.
  board_.exec(
      "UPDATE tasks SET updated_at = '2000-01-01 00:00:00';"
      "INSERT INTO task_runs (id, task_id, attempt_no) VALUES ('r_1', 't_a', 1);");
  ASSERT_TRUE(board_.db().set_worker_pid("r_1", 4242));
  EXPECT_EQ(board_.one("SELECT worker_pid FROM task_runs"), "4242");
  // The comparison yields 1 when updated_at moved; texts in this format sort in time order.
  EXPECT_EQ(board_.one("SELECT worker_pid || ' ' || (updated_at > '2000-01-01 00:00:00') FROM tasks"), "4242 1");

  auto missing = board_.db().set_worker_pid("r_missing", 7);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "Query returned no rows");
  // The lookup of the run fails before either update, so the earlier pid is still there.
  EXPECT_EQ(board_.one("SELECT worker_pid FROM tasks"), "4242");

  // The task's half failing undoes the run's half.
  board_.exec(
      "CREATE TRIGGER refuse_pid BEFORE UPDATE OF worker_pid ON tasks "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  ASSERT_FALSE(board_.db().set_worker_pid("r_1", 99));
  // The run was already set to 99 when the trigger refused the task's update; reading 4242 shows
  // the rollback.
  EXPECT_EQ(board_.one("SELECT worker_pid FROM task_runs"), "4242");
}

}  // namespace
}  // namespace orv::board
