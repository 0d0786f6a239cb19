/*
 * Checks the board listings against a store filled with plain SQL, and the match, row and JSON
 * builders against values made by hand. Tests on the BoardReports fixture insert tasks first and
 * then their runs, events or comments, call one listing and compare the rows flattened to text
 * lines. Each of them gets a fixture object of its own. The later tests use no store and call the
 * builders directly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "board/board_database.h"
#include "board/report_types.h"
#include "support/board_store.h"

namespace orv::board {
namespace {

using Strings = std::vector<std::string>;

// "id|title|status|assignee|priority|detail", "-" for an absent field.
Strings brief_lines(const Result<std::vector<TaskBrief>>& rows) {
  // An ASSERT can't be used in a function that returns a value, so a failed read is recorded here
  // and an empty list is returned. The error is only read when the check fails.
  EXPECT_TRUE(rows) << rows.error().chain();
  Strings out;
  if (!rows) return out;
  for (const auto& r : *rows)
    out.push_back(r.id + "|" + r.title + "|" + r.status + "|" + r.assignee.value_or("-") + "|" +
                  std::to_string(r.priority) + "|" + r.detail.value_or("-"));
  return out;
}

// Cuts each line at its first bar, so test ids must not contain one.
Strings ids(const Result<std::vector<TaskBrief>>& rows) {
  Strings out;
  for (const auto& line : brief_lines(rows)) out.push_back(line.substr(0, line.find('|')));
  return out;
}

class BoardReports : public ::testing::Test {
 protected:
  // Adds the second board that the board filters are tested against. Tasks go to "default" unless
  // a test names another board.
  void SetUp() override { board_.exec("INSERT INTO boards (id, display_name) VALUES ('b2', 'Second');"); }

  // A task with the given fields; created and updated at `at`.
  void task(std::string_view id, std::string_view status, std::string_view board = "default",
            std::string_view assignee = "", int priority = 50, std::string_view at = "2025-01-01 00:00:00") {
    // The arguments are pasted into the SQL, so they must not contain single quotes. An empty
    // assignee is stored as NULL, because an empty string would pass the IS NOT NULL test in
    // assignee_loads.
    board_.exec("INSERT INTO tasks (id, title, status, board_id, assignee, priority, created_at, updated_at) "
                "VALUES ('" + std::string(id) + "', 'title " + std::string(id) + "', '" + std::string(status) +
                "', '" + std::string(board) + "', " +
                (assignee.empty() ? std::string("NULL") : "'" + std::string(assignee) + "'") + ", " +
                std::to_string(priority) + ", '" + std::string(at) + "', '" + std::string(at) + "');");
  }

  // A run of `task` with the given outcome, summary, end (an SQL
  // expression) and spend.
  void run(std::string_view task, int attempt, std::string_view outcome, std::string_view summary,
           std::string_view ended_sql, double usd = 0.0, std::string_view profile = "p") {
    // The run id joins the task and the attempt, such as "r_t_a2", so runs of one task need
    // different attempt numbers. The end is pasted without quotes, which allows NULL or a datetime
    // call; a fixed time must bring its own quotes. An empty outcome or summary is stored as NULL.
    board_.exec("INSERT INTO task_runs (id, task_id, attempt_no, profile, outcome, summary, ended_at, usd_spent) "
                "VALUES ('r_" + std::string(task) + std::to_string(attempt) + "', '" + std::string(task) + "', " +
                std::to_string(attempt) + ", '" + std::string(profile) + "', " +
                (outcome.empty() ? std::string("NULL") : "'" + std::string(outcome) + "'") + ", " +
                (summary.empty() ? std::string("NULL") : "'" + std::string(summary) + "'") + ", " +
                std::string(ended_sql) + ", " + std::to_string(usd) + ");");
  }

  orv::testing::BoardStore board_;
};

TEST_F(BoardReports, EventFeedReadsForwardFromTheWatermark) {
  task("t_a", "ready");
  task("t_b", "ready");
  // Each round adds an event for both tasks, so the ids of t_a have gaps and the task filter
  // matters. 35 events are more than one page of 30.
  for (int i = 0; i < 35; ++i) {
    board_.exec("INSERT INTO task_events (task_id, kind, payload_json, actor) VALUES "
                "('t_a', 'k" + std::to_string(i) + "', '{}', 'system'), ('t_b', 'other', NULL, NULL);");
  }
  auto first = board_.db().events_after("t_a", 0, 30);
  ASSERT_TRUE(first) << first.error().chain();
  ASSERT_EQ(first->size(), 30u);
  for (std::size_t i = 0; i < first->size(); ++i) {
    EXPECT_EQ((*first)[i].kind, "k" + std::to_string(i));
    EXPECT_EQ((*first)[i].task_id, "t_a");
    if (i > 0) {
      EXPECT_GT((*first)[i].id, (*first)[i - 1].id);
    }
  }
  // Continuing from the last id of the first page leaves k30 to k34, with nothing repeated or
  // skipped.
  auto rest = board_.db().events_after("t_a", first->back().id, 30);
  ASSERT_TRUE(rest);
  ASSERT_EQ(rest->size(), 5u);
  EXPECT_EQ(rest->front().kind, "k30");
  // A watermark at the newest event, like an unknown task below, is a successful read with no
  // rows.
  auto none = board_.db().events_after("t_a", rest->back().id, 30);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(board_.db().events_after("t_missing", 0, 30).value().size(), 0u);
}

TEST_F(BoardReports, PendingApprovalsSpanBoardsOldestUpdateFirst) {
  // The newer task is inserted first, so insertion order would give the wrong result. The older
  // one sits on the other board and must still be listed.
  task("t_new", "pending_approval", "default", "", 50, "2025-03-01 00:00:00");
  task("t_old", "pending_approval", "b2", "", 50, "2025-02-01 00:00:00");
  task("t_ready", "ready");
  task("t_blocked", "blocked");
  auto tasks = board_.db().pending_approvals();
  ASSERT_TRUE(tasks) << tasks.error().chain();
  ASSERT_EQ(tasks->size(), 2u);
  EXPECT_EQ((*tasks)[0].id, "t_old");
  EXPECT_EQ((*tasks)[1].id, "t_new");
}

TEST_F(BoardReports, AssigneeLoadsCountTasksInFlight) {
  struct Case {
    const char* id;
    const char* status;
    const char* assignee;
  };
  const std::vector<Case> cases = {
      {"t1", "ready", "alice"},   {"t2", "running", "alice"}, {"t3", "pending_approval", "alice"},
      {"t4", "blocked", "alice"}, {"t5", "done", "alice"},    {"t6", "todo", "alice"},
      {"t7", "ready", "Bob"},     {"t8", "ready", ""},        {"t9", "running", "carol"},
  };
  // Only t9 goes to the second board, picked by the digit in its id.
  for (const auto& c : cases) task(c.id, c.status, c.id[1] == '9' ? "b2" : "default", c.assignee);
  auto loads = board_.db().assignee_loads();
  ASSERT_TRUE(loads) << loads.error().chain();
  // Byte order: upper case first; every board counts.
  EXPECT_EQ(*loads, (std::vector<AssigneeLoad>{{"Bob", 1}, {"alice", 3}, {"carol", 1}}));
  EXPECT_EQ(to_json(loads->front()).dump(), R"({"name":"Bob","in_flight":1})");
}

TEST_F(BoardReports, AssigneeHistoryLeavesOutTheTaskAndUnfinishedRuns) {
  task("t_self", "running", "default", "alice");
  task("t_x", "done", "default", "alice");
  task("t_y", "done", "default", "alice");
  task("t_bob", "done", "default", "bob");
  // This run matches the assignee and the outcome, so only the excepted task id keeps it out.
  run("t_self", 1, "completed", "own", "'2025-01-05 00:00:00'");
  // The run carries another profile but still counts for alice, because the task is hers.
  run("t_x", 1, "completed", "x first", "'2025-01-02 00:00:00'", 0, "someone-else");
  run("t_x", 2, "completed", "x second", "'2025-01-04 00:00:00'");
  // This run ends later than alice's others and would lead the list if the outcome were ignored.
  run("t_x", 3, "crashed", "x crashed", "'2025-01-06 00:00:00'");
  run("t_y", 1, "completed", "", "'2025-01-03 00:00:00'");
  run("t_bob", 1, "completed", "bob only", "'2025-01-07 00:00:00'");
  auto work = board_.db().recent_assignee_completions("alice", "t_self", 5);
  ASSERT_TRUE(work) << work.error().chain();
  Strings lines;
  for (const auto& w : *work) lines.push_back(w.id + "|" + w.summary.value_or("-"));
  // The ends are 4, 3 and 2 January, newest first. Task t_x appears once for each completed run,
  // and the empty summary of t_y reads as absent.
  EXPECT_EQ(lines, (Strings{"t_x|x second", "t_y|-", "t_x|x first"}));
  ASSERT_TRUE(work->front().ended_at);
  EXPECT_EQ(instant_json_text(*work->front().ended_at), "2025-01-04T00:00:00Z");
  EXPECT_EQ(board_.db().recent_assignee_completions("alice", "t_self", 2).value().size(), 2u);
}

TEST_F(BoardReports, LastCommentListingFiltersAndOrders) {
  // Two tasks share priority 90 so that the update time has to decide. The ready task and the one
  // on the other board have higher priorities, so a missing filter would put them on top.
  task("t_low", "blocked", "default", "", 10, "2025-01-05 00:00:00");
  task("t_high_old", "blocked", "default", "ann", 90, "2025-01-01 00:00:00");
  task("t_high_new", "blocked", "default", "", 90, "2025-01-02 00:00:00");
  task("t_ready", "ready", "default", "", 99);
  task("t_other_board", "blocked", "b2", "", 95);
  board_.exec("INSERT INTO task_comments (task_id, body) VALUES ('t_high_old', 'first'), "
              "('t_high_old', 'latest'), ('t_low', 'why');");
  auto blocked = brief_lines(board_.db().tasks_with_last_comment("blocked", "default", 20));
  // Of the two tasks at 90, the one updated on 2 January comes first. Task t_high_old shows the
  // later of its two comments, and t_high_new has none, so its detail is absent.
  EXPECT_EQ(blocked, (Strings{"t_high_new|title t_high_new|blocked|-|90|-",
                              "t_high_old|title t_high_old|blocked|ann|90|latest",
                              "t_low|title t_low|blocked|-|10|why"}));
  EXPECT_EQ(ids(board_.db().tasks_with_last_comment("blocked", std::nullopt, 20)),
            (Strings{"t_other_board", "t_high_new", "t_high_old", "t_low"}));
  // Without a status filter the ready task leads with 99, and the limit of 2 cuts off the rest.
  EXPECT_EQ(ids(board_.db().tasks_with_last_comment(std::nullopt, "default", 2)),
            (Strings{"t_ready", "t_high_new"}));
  EXPECT_EQ(ids(board_.db().tasks_with_last_comment(std::nullopt, std::nullopt, 20)).size(), 5u);
}

TEST_F(BoardReports, OpenAndNewestListingsByCreationTime) {
  // One task per status, each created a day after the one before. The first has 59 seconds in its
  // time to show that the detail drops them without rounding up.
  const std::vector<std::pair<const char*, const char*>> statuses = {
      {"plan", "2025-01-01 08:00:59"}, {"triage", "2025-01-02 08:00:00"}, {"blocked", "2025-01-03 08:00:00"},
      {"pending_approval", "2025-01-04 08:00:00"}, {"done", "2025-01-05 08:00:00"},
      {"archived", "2025-01-06 08:00:00"},
  };
  for (const auto& [status, at] : statuses) task(std::string("t_") + status, status, "default", "", 50, at);
  // With the default time this task would be the oldest of all, so it would lead the open listing
  // if the board were ignored.
  task("t_elsewhere", "ready", "b2");
  EXPECT_EQ(ids(board_.db().oldest_open_tasks("default", 10)),
            (Strings{"t_plan", "t_triage", "t_blocked", "t_pending_approval"}));
  auto oldest = board_.db().oldest_open_tasks("default", 1);
  ASSERT_TRUE(oldest);
  EXPECT_EQ(oldest->front().detail, "2025-01-01 08:00");
  // The same tasks in reverse, now with the done and archived ones.
  EXPECT_EQ(ids(board_.db().newest_tasks("default", 10)),
            (Strings{"t_archived", "t_done", "t_pending_approval", "t_blocked", "t_triage", "t_plan"}));
  EXPECT_EQ(brief_lines(board_.db().newest_tasks("default", 1)),
            Strings{"t_archived|title t_archived|archived|-|50|2025-01-06 08:00"});
}

TEST_F(BoardReports, RecentlyCompletedKeepsTheWindowAndDistinctSummaries) {
  // Neither t_a nor t_b is done now, yet both have completed runs; the listing goes by the run's
  // outcome and not by the task's status.
  task("t_a", "running");
  task("t_b", "ready");
  task("t_c", "done");
  task("t_d", "done", "b2");
  run("t_a", 1, "completed", "same", "datetime('now', '-2 hours')");
  run("t_a", 2, "completed", "same", "datetime('now', '-1 hours')");
  run("t_b", 1, "completed", "one", "datetime('now', '-3 hours')");
  run("t_b", 2, "completed", "two", "datetime('now', '-4 hours')");
  // 25 hours lies outside a window of 1 day but inside one of 7.
  run("t_c", 1, "completed", "old", "datetime('now', '-25 hours')");
  run("t_c", 2, "blocked", "not done", "datetime('now', '-1 hours')");
  run("t_d", 1, "completed", "elsewhere", "datetime('now', '-1 hours')");
  // The two runs of t_a share a summary and fold into one row, while t_b keeps two rows because
  // its summaries differ. The blocked run of t_c and the task on the other board stay out.
  EXPECT_EQ(brief_lines(board_.db().recently_completed("default", 1, 20)),
            (Strings{"t_a|title t_a|running|-|50|same", "t_b|title t_b|ready|-|50|one",
                     "t_b|title t_b|ready|-|50|two"}));
  EXPECT_EQ(ids(board_.db().recently_completed("default", 7, 20)), (Strings{"t_a", "t_b", "t_b", "t_c"}));
  // The limit counts rows after equal ones are folded, so t_a takes one place and not two.
  EXPECT_EQ(ids(board_.db().recently_completed("default", 7, 2)), (Strings{"t_a", "t_b"}));
}

TEST_F(BoardReports, TopSpendersSumRunsAndOrderByAmount) {
  task("t_nine", "done");
  task("t_ten", "done");
  task("t_split", "done");
  task("t_zero", "done");
  task("t_far", "done", "b2");
  // Before any run exists, no task has a sum above 0 and the board total is 0, both as successful
  // reads.
  EXPECT_TRUE(board_.db().top_spenders("default", 10).value().empty());
  EXPECT_EQ(board_.db().board_spend_usd("default").value(), 0.0);

  // 9.5 and 10 sort differently as text and as numbers, so the pair shows which one the query
  // uses.
  run("t_nine", 1, "completed", "", "NULL", 9.5);
  run("t_ten", 1, "completed", "", "NULL", 10.0);
  run("t_split", 1, "completed", "", "NULL", 0.5);
  run("t_split", 2, "crashed", "", "NULL", 0.25);
  run("t_zero", 1, "completed", "", "NULL", 0.0);
  run("t_far", 1, "completed", "", "NULL", 100.0);
  // The crashed run counts as well: 0.5 + 0.25 gives "0.7500". Task t_zero has a run but no spend
  // and is left out.
  EXPECT_EQ(brief_lines(board_.db().top_spenders("default", 10)),
            (Strings{"t_ten|title t_ten|done|-|50|10.0000", "t_nine|title t_nine|done|-|50|9.5000",
                     "t_split|title t_split|done|-|50|0.7500"}));
  EXPECT_EQ(ids(board_.db().top_spenders("default", 1)), Strings{"t_ten"});
  // 9.5 + 10 + 0.5 + 0.25 = 20.25; the 100 spent on the other board is not included.
  EXPECT_DOUBLE_EQ(board_.db().board_spend_usd("default").value(), 20.25);
  EXPECT_DOUBLE_EQ(board_.db().board_spend_usd("b2").value(), 100.0);
}

TEST_F(BoardReports, AFailedReadIsAnErrorNotAnEmptyAnswer) {
  task("t_1", "ready", "default", "", 1, "2025-01-01 00:00:00");
  task("t_2", "ready", "default", "", 2, "2025-01-02 00:00:00");
  task("t_3", "ready", "default", "", 3, "2025-01-03 00:00:00");
  // The third row's priority is text: the whole listing fails.
  board_.exec("UPDATE tasks SET priority = 'high' WHERE id = 't_3';");
  EXPECT_FALSE(board_.db().oldest_open_tasks("default", 10));
  EXPECT_FALSE(board_.db().newest_tasks("default", 10));
  // With a limit of 2 the listing ends before t_3, so the unreadable priority is never reached and
  // the read succeeds.
  EXPECT_EQ(ids(board_.db().oldest_open_tasks("default", 2)), (Strings{"t_1", "t_2"}));

  // Without the table the statement itself fails. The total must then be an error that names the
  // table, and not 0.
  board_.exec("DROP TABLE task_runs;");
  auto spend = board_.db().board_spend_usd("default");
  ASSERT_FALSE(spend);
  EXPECT_NE(spend.error().chain().find("task_runs"), std::string::npos) << spend.error().chain();
  EXPECT_FALSE(board_.db().top_spenders("default", 10));
}

TEST(BoardAskMatches, BuildersFillEveryField) {
  const std::vector<TaskBrief> rows = {
      {"t_1", "One", "blocked", "ann", 70, "waiting on review"},
      {"t_2", "Two", "ready", std::nullopt, 50, std::nullopt},
  };
  // The list starts with an entry of its own to show that the builder appends and doesn't
  // overwrite.
  std::vector<AnswerMatch> out = {{"t_0", "kept", "done", std::nullopt, 1, 0.5, std::nullopt}};
  ask::matches_from_briefs(rows, out);
  EXPECT_EQ(out, (std::vector<AnswerMatch>{
                     {"t_0", "kept", "done", std::nullopt, 1, 0.5, std::nullopt},
                     {"t_1", "One", "blocked", "ann", 70, 1.0, "waiting on review"},
                     {"t_2", "Two", "ready", std::nullopt, 50, 1.0, std::nullopt},
                 }));

  std::vector<AnswerMatch> done;
  ask::matches_from_completions(rows, done);
  ASSERT_EQ(done.size(), 2u);
  // The row says blocked, but a completion match reads done; the other fields are unchanged.
  EXPECT_EQ(done[0], (AnswerMatch{"t_1", "One", "done", "ann", 70, 1.0, "waiting on review"}));
  EXPECT_EQ(done[1].status, "done");

  // Absent fields are written as null and not left out, and the score keeps its decimal form as
  // 1.0.
  EXPECT_EQ(to_json(done[1]).dump(),
            R"({"task_id":"t_2","title":"Two","status":"done","assignee":null,"priority":50,)"
            R"("score":1.0,"snippet":null})");
}

TEST(BoardAskMatches, SpendRowsScoreByTheirAmount) {
  struct Case {
    std::optional<std::string> detail;
    double score;
    const char* snippet;
  };
  // The first cases are whole numbers in text. The others are no number, a number with a trailing
  // letter and no text at all, and each scores 0 with a "$0.00" snippet.
  const std::vector<Case> cases = {
      {"1.2345", 1.2345, "$1.23"},
      {"10.0000", 10.0, "$10.00"},
      {"0.0050", 0.005, "$0.01"},
      {"abc", 0.0, "$0.00"},
      {"1.5x", 0.0, "$0.00"},
      {std::nullopt, 0.0, "$0.00"},
  };
  for (const auto& c : cases) {
    std::vector<AnswerMatch> out;
    ask::matches_from_spend({{"t_1", "One", "running", "ann", 60, c.detail}}, out);
    ASSERT_EQ(out.size(), 1u);
    // The score is the unrounded amount, so 1.2345 must come back in full although the snippet
    // shows only cents.
    EXPECT_DOUBLE_EQ(out[0].score, c.score) << c.detail.value_or("-");
    // 0.005 lies between two cents: either neighbour will do.
    if (c.score != 0.005) {
      EXPECT_EQ(out[0].snippet, c.snippet) << c.detail.value_or("-");
    }
    EXPECT_EQ(out[0].status, "running");
    EXPECT_EQ(out[0].assignee, "ann");
    EXPECT_EQ(out[0].priority, 60);
  }
}

TEST(BoardPendingRows, RowsCarryTheTaskAndAnOffsetTime) {
  using namespace std::chrono;
  Task gated;
  gated.id = "t_1";
  gated.title = "Ship it";
  gated.assignee = "ann";
  // A raw string holding JSON text, used below to show that it is passed on as a string with its
  // quotes escaped.
  gated.requires_approval_on = R"(["done"])";
  gated.updated_at = sys_days(year(2025) / 1 / 2) + hours(3) + minutes(4) + seconds(5);
  Task plain;
  plain.id = "t_2";
  plain.title = "Other";
  // The same time plus half a second, to see that the fraction is kept.
  plain.updated_at = sys_days(year(2025) / 1 / 2) + hours(3) + minutes(4) + seconds(5) + milliseconds(500);
  const std::vector<Task> tasks = {gated, plain};
  auto rows = pending_rows(tasks);
  ASSERT_EQ(rows.size(), 2u);
  // A time in whole seconds is written without a fraction, and UTC appears as the offset +00:00
  // and not as Z.
  EXPECT_EQ(to_json(rows[0]).dump(),
            R"({"id":"t_1","title":"Ship it","assignee":"ann","requires_approval_on":"[\"done\"]",)"
            R"("updated_at":"2025-01-02T03:04:05+00:00"})");
  // The plain task has neither assignee nor approval setting, so both keys are null; its time ends
  // in .500 before the offset.
  EXPECT_EQ(to_json(rows[1]).dump(),
            R"({"id":"t_2","title":"Other","assignee":null,"requires_approval_on":null,)"
            R"("updated_at":"2025-01-02T03:04:05.500+00:00"})");
}

TEST(BoardTickReport, JsonHasTheNineCountsInOrder) {
  nlohmann::ordered_json out = to_json(TickReport{});
  // An object made with empty braces gives nine zeros, and comparing the whole text fixes the
  // names and order of the keys.
  EXPECT_EQ(out.dump(),
            R"({"reclaimed":0,"crashed":0,"protocol_violations":0,"timed_out":0,"budget_exceeded":0,)"
            R"("promoted":0,"spawned":0,"spawn_failed":0,"gave_up":0})");
  // Nine different values, set in the order the fields are declared. Two counts written under each
  // other's keys would come out in the wrong order below.
  TickReport counts{1, 2, 3, 4, 5, 6, 7, 8, 9};
  out = to_json(counts);
  std::vector<std::uint64_t> values;
  for (const auto& [key, value] : out.items()) values.push_back(value.get<std::uint64_t>());
  EXPECT_EQ(values, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // The JSON type is checked apart from the value, since a signed 1 would print and compare the
  // same.
  EXPECT_TRUE(out.begin()->is_number_unsigned());
}

}  // namespace
}  // namespace orv::board
