// The question router (routing, windows, keyword query, confidence, output
// forms) and its answers over a real migrated board.db.
#include "board/board_ask.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/board_store.h"

namespace orv::board {
namespace {

using Strings = std::vector<std::string>;

// Each row goes through route_question and is compared by its ask_intent_text name, so a change to
// either the keyword lists or the intent names shows up here. No store is involved.
TEST(BoardAskRouting, QuestionsRouteToTheFirstIntentWhoseKeywordsHold) {
  struct Case {
    const char* question;
    const char* intent;
  };
  // Rows that hold words of two intents pin the order of the tests. "what finished and what did it
  // cost" stops at done_recent before spend is tried, and "how many tasks cost money" stops at
  // spend before counts. "how many tasks are done" still reaches counts, so "done" alone must not
  // select done_recent. The U+3000 rows need Unicode trimming: with the wide space left in place,
  // "how many" would not stand at the start.
  const Case cases[] = {
      {"", "empty"},
      {"   ", "empty"},
      {"\u3000\t\n", "empty"},
      {"What's BLOCKED?", "blocked"},
      {"anything stalled", "blocked"},
      // The blocked list is tried before the oldest one.
      {"been waiting", "blocked"},
      {"what is stuck in the oldest column", "blocked"},
      {"which is pending the longest?", "oldest"},
      {"OLDEST first", "oldest"},
      {"what was just added", "newest"},
      {"the latest ones", "newest"},
      {"who has the most backlog?", "by_assignee"},
      {"who's got the biggest pile", "by_assignee"},
      {"whose work is in flight", "by_assignee"},
      {"show the workload", "by_assignee"},
      {"backlog by person", "by_assignee"},
      // "who has" without a size word falls through to the keyword search.
      {"who has tasks", "fts5_keyword"},
      {"what completed this week?", "done_recent"},
      {"anything shipped", "done_recent"},
      {"what finished and what did it cost", "done_recent"},
      {"how many tasks cost money", "spend"},
      {"where did the $ go", "spend"},
      {"what's our burn", "spend"},
      {"how many tasks are done", "counts"},
      {"  HOW MANY are open", "counts"},
      {"\u3000how many\u3000", "counts"},
      {"give me a count of things", "counts"},
      {"total tasks please", "counts"},
      // "how many" counts only as the start of the question.
      {"tell me how many", "fts5_keyword"},
      {"anything about ICP funding?", "fts5_keyword"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the added quotes make a blank
  // question visible in the failure message.
  for (const auto& c : cases) {
    EXPECT_EQ(ask_intent_text(route_question(c.question)), c.intent) << '"' << c.question << '"';
  }
}

TEST(BoardAskRouting, CompletionWindowFollowsTheFirstPeriodWord) {
  struct Case {
    const char* key;
    std::int64_t days;
  };
  // The keys are written in lower case because done_window_days takes the output of question_key,
  // not the question as typed. The last row has no period word and gets the fallback, which equals
  // the "week" window.
  const Case cases[] = {{"what completed today", 1},    {"what completed this week?", 7},
                        {"shipped this month", 30},     {"finished today or this month", 1},
                        {"this week or this month", 7}, {"what completed lately", 7}};
  for (const auto& c : cases) EXPECT_EQ(done_window_days(c.key), c.days) << c.key;
}

TEST(BoardAskRouting, KeywordConfidenceIsTheBestScoreOverSixWithinBounds) {
  struct Case {
    double score;
    double confidence;
  };
  // Scores are negative because a better BM25 hit is a lower number. Traced: -3.0 gives 3 / 6 =
  // 0.5; -0.3 gives 0.05 and is raised to 0.1; -9.0 gives 1.5 and is cut to 0.85. The rows -0.6
  // and -5.1 land on the two bounds themselves.
  const Case cases[] = {{-0.3, 0.1},  {-3.0, 0.5}, {-9.0, 0.85}, {-0.6, 0.1},
                        {-5.1, 0.85}, {-0.0, 0.1}, {-1.2, 0.2}};
  // The quotient may differ from the decimal literal in its last bits, so the comparison allows a
  // few units of rounding.
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(keyword_confidence(c.score), c.confidence) << c.score;
}

TEST(BoardAskKeywords, EveryWordIsQuotedSoNoQuestionFormsAnOperator) {
  struct Case {
    const char* question;
    const char* match;
    const char* terms;
  };
  // In the second row "AND" and "a" vanish as filler words, while "NOT" and "NEAR" stay as quoted
  // words. Length is not what drops "a", since "x", "b" and "o" are kept. The last two rows leave
  // no word at all, one because it is all filler and the other because it is all punctuation; both
  // must give an empty match text, not an empty pair of quotes.
  const Case cases[] = {
      {"anything about ICP funding?", R"("icp" OR "funding")", "icp funding"},
      // Operators, prefixes, groups, columns and quotes become plain words.
      {"alpha AND beta NOT gamma NEAR(delta) x* a:b",
       R"("alpha" OR "beta" OR "not" OR "gamma" OR "near" OR "delta" OR "x" OR "b")",
       "alpha beta not gamma near delta x b"},
      {"say \"hi\" o'clock", R"("say" OR "hi" OR "o" OR "clock")", "say hi o clock"},
      // Hyphens and underscores stay inside words; other scripts are letters.
      {"Überprüfung café-bar snake_case", R"("überprüfung" OR "café-bar" OR "snake_case")",
       "überprüfung café-bar snake_case"},
      {"who has tasks", "", ""},
      {"?!.,;()", "", ""},
  };
  for (const auto& c : cases) {
    const KeywordQuery q = keyword_query(c.question);
    EXPECT_EQ(q.match, c.match) << c.question;
    EXPECT_EQ(q.terms, c.terms) << c.question;
  }
}

// Builds an answer by hand so the output forms can be checked without a store. The question keeps
// its outer spaces to show that they reach the output, and cost_usd is left at its default of 0.0.
BoardAnswer sample_answer(Strings cited) {
  BoardAnswer a;
  a.question = "  what's up ";
  a.intent = "blocked";
  a.answer = "line one\nline two";
  a.cited_task_ids = std::move(cited);
  // The loop reads the ids from the answer, because `cited` has been moved from by now. The
  // AnswerMatch values are positional: id, title, status, assignee, priority, score, snippet.
  // Reordering that struct's fields would break this line.
  for (const auto& id : a.cited_task_ids)
    a.matches.push_back(AnswerMatch{id, "T " + id, "blocked", std::nullopt, 50, 1.0, std::nullopt});
  a.confidence = 0.95;
  a.duration_ms = 12;
  return a;
}

TEST(BoardAskOutput, TextFormHasTheHeaderTheAnswerAndTheCitedIds) {
  // The three spaces after "Q:" are the separator plus the two that begin the question. With no
  // cited ids the text ends at the answer's line break, without an empty line or a bare "cited:".
  EXPECT_EQ(answer_text(sample_answer({})),
            "Q:   what's up \n"
            "\u2500 intent: blocked \u00b7 confidence: 0.95 \u00b7 12ms \u2500\n"
            "\n"
            "line one\nline two\n");
  EXPECT_EQ(answer_text(sample_answer({"t_1", "t_2", "t_3"})),
            "Q:   what's up \n"
            "\u2500 intent: blocked \u00b7 confidence: 0.95 \u00b7 12ms \u2500\n"
            "\n"
            "line one\nline two\n"
            "\n"
            "cited: t_1, t_2, t_3\n");
}

// The dump is compared as one string, so a moved key fails as surely as a wrong value. It also
// fixes two forms that readers of the JSON can see: an absent optional is written as null instead
// of being left out, and a zero real stays 0.0, not 0.
TEST(BoardAskOutput, JsonFormKeepsTheDeclaredKeyOrderAndRealForms) {
  BoardAnswer a = sample_answer({"t_1"});
  a.confidence = 0.0;
  EXPECT_EQ(
      to_json(a).dump(),
      R"({"question":"  what's up ","intent":"blocked","answer":"line one\nline two",)"
      R"("cited_task_ids":["t_1"],"matches":[{"task_id":"t_1","title":"T t_1","status":"blocked",)"
      R"("assignee":null,"priority":50,"score":1.0,"snippet":null}],"confidence":0.0,)"
      R"("cost_usd":0.0,"duration_ms":12})");
}

// Supplies the store for the tests below. GoogleTest builds a new fixture object for each test, so
// rows inserted or tables dropped in one test do not reach the next.
class BoardAsk : public ::testing::Test {
 protected:
  void SetUp() override {
    // The second board lets tests check which answers stay on one board and which span them.
    board_.exec("INSERT INTO boards (id, display_name) VALUES ('b2', 'Second');");
  }

  // Inserts one task, with `at` used for both created_at and updated_at. An empty assignee is
  // stored as NULL, meaning nobody, and an empty title becomes "title " plus the id, which is why
  // expected texts read like "t_one (title t_one)".
  void task(std::string_view id, std::string_view status, int priority = 50,
            std::string_view at = "2025-01-01 00:00:00", std::string_view assignee = "",
            std::string_view board = "default", std::string_view title = "",
            std::string_view body = "") {
    const std::string name = title.empty() ? "title " + std::string(id) : std::string(title);
    board_.exec(
        "INSERT INTO tasks (id, title, body, status, board_id, assignee, priority, created_at, "
        "updated_at) "
        "VALUES ('" +
        std::string(id) + "', '" + name + "', '" + std::string(body) + "', '" +
        std::string(status) + "', '" + std::string(board) + "', " +
        (assignee.empty() ? std::string("NULL") : "'" + std::string(assignee) + "'") + ", " +
        std::to_string(priority) + ", '" + std::string(at) + "', '" + std::string(at) + "');");
  }

  void comment(std::string_view id, std::string_view body) {
    board_.exec("INSERT INTO task_comments (task_id, body) VALUES ('" + std::string(id) + "', '" +
                std::string(body) + "');");
  }

  // Inserts one finished run. The run id joins the task id and the attempt, so attempts 1 and 2 of
  // t_a become r_t_a1 and r_t_a2; repeating an attempt for the same task would repeat the id. The
  // end time is one hour before the database's current time, so the runs stay recent whenever the
  // tests are executed.
  void run(std::string_view id, int attempt, std::string_view outcome, std::string_view summary,
           double usd) {
    board_.exec(
        "INSERT INTO task_runs (id, task_id, attempt_no, profile, outcome, summary, ended_at, "
        "usd_spent) "
        "VALUES ('r_" +
        std::string(id) + std::to_string(attempt) + "', '" + std::string(id) + "', " +
        std::to_string(attempt) + ", 'p', '" + std::string(outcome) + "', '" +
        std::string(summary) + "', datetime('now', '-1 hours'), " + std::to_string(usd) + ");");
  }

  // Asks and unwraps. A failed read is reported with its error chain and yields an empty
  // BoardAnswer, so the caller's comparisons fail instead of dereferencing a missing value. Tests
  // that expect a failure must call answer_question directly.
  BoardAnswer ask(std::string_view question, std::optional<std::string_view> board = std::nullopt) {
    auto a = answer_question(board_.db(), question, board);
    EXPECT_TRUE(a) << a.error().chain();
    return a ? *a : BoardAnswer{};
  }

  // Keeps the order of the matches and does not stop at five, so it shows rows that cited_task_ids
  // leaves out.
  static Strings match_ids(const BoardAnswer& a) {
    Strings out;
    for (const auto& m : a.matches) out.push_back(m.task_id);
    return out;
  }

  orv::testing::BoardStore board_;
};

TEST_F(BoardAsk, EmptyQuestionKeepsItsSpacesAndCitesNothing) {
  const BoardAnswer a = ask("   ");
  // Trimming serves the routing alone; the answer returns the question as it was typed.
  EXPECT_EQ(a.question, "   ");
  EXPECT_EQ(a.intent, "empty");
  EXPECT_EQ(a.answer, "I need a question to answer.");
  EXPECT_EQ(a.confidence, 0.0);
  EXPECT_TRUE(a.matches.empty());
  EXPECT_TRUE(a.cited_task_ids.empty());
  EXPECT_EQ(a.cost_usd, 0.0);
}

TEST_F(BoardAsk, BlockedAnswersNoneOneWithAndWithoutReasonAndMany) {
  EXPECT_EQ(ask("what's blocked?").answer, "Nothing's blocked. \U0001F3AF");

  // From here one blocked task is on each board. The expected count stays at 1, so a query that
  // forgot the board filter would fail. Without a comment the answer ends after the full stop and
  // a space, the place where the reason goes later.
  task("t_one", "blocked");
  task("t_other", "blocked", 50, "2025-01-01 00:00:00", "", "b2");
  BoardAnswer a = ask("what's blocked?");
  EXPECT_EQ(a.answer, "1 task blocked: t_one (title t_one). ");
  EXPECT_EQ(a.confidence, 0.95);
  EXPECT_EQ(a.cited_task_ids, Strings{"t_one"});

  // Two comments are added so that the answer has to choose: the later one becomes both the reason
  // and the snippet.
  comment("t_one", "old reason");
  comment("t_one", "waiting on review");
  a = ask("what's blocked?");
  EXPECT_EQ(a.answer, "1 task blocked: t_one (title t_one). Reason: waiting on review");
  ASSERT_EQ(a.matches.size(), 1u);
  EXPECT_EQ(a.matches[0].snippet, "waiting on review");
  EXPECT_EQ(a.matches[0].score, 1.0);
  EXPECT_EQ(ask("stuck?", "b2").cited_task_ids, Strings{"t_other"});
}

TEST_F(BoardAsk, ManyBlockedTasksCountTwentyListThreeAndCiteFive) {
  // 25 tasks exceed the listing's limit of 20, and the answer reports the number of rows listed,
  // not the 25 stored. Three limits meet here: 20 matches, three lines of text and five cited ids.
  for (int i = 0; i < 25; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "t_%02d", i);
    // Priority rises with i, so t_24 leads.
    task(id, "blocked", i);
  }
  const BoardAnswer a = ask("anything stalled");
  EXPECT_EQ(a.answer,
            "20 blocked tasks. Top by priority:\n"
            "  \u2022 t_24 \u2014 title t_24\n"
            "  \u2022 t_23 \u2014 title t_23\n"
            "  \u2022 t_22 \u2014 title t_22\n"
            "Unblock with `./do board unblock <id>`.");
  EXPECT_EQ(a.matches.size(), 20u);
  EXPECT_EQ(a.cited_task_ids, (Strings{"t_24", "t_23", "t_22", "t_21", "t_20"}));
}

TEST_F(BoardAsk, OldestAndNewestAnswers) {
  EXPECT_EQ(ask("oldest?").answer, "No pending tasks \u2014 the board is clear.");
  EXPECT_EQ(ask("newest?").answer, "No tasks on the board yet.");

  // t_done has the earliest date and t_arch the latest. The oldest answer must pass over both, as
  // finished work is not pending, and so names t_old; the newest answer includes them. The times
  // carry seconds, which the answer cuts to the minute.
  task("t_done", "done", 50, "2024-01-01 08:00:00");
  task("t_old", "todo", 50, "2024-06-01 09:30:00");
  task("t_mid", "ready", 50, "2024-07-01 10:00:00");
  task("t_arch", "archived", 50, "2024-08-01 00:00:00");
  BoardAnswer a = ask("what's pending the longest?");
  EXPECT_EQ(a.intent, "oldest");
  EXPECT_EQ(a.answer,
            "Oldest pending task: t_old (title t_old). Status: todo. Created: 2024-06-01 09:30.");
  EXPECT_EQ(match_ids(a), (Strings{"t_old", "t_mid"}));
  EXPECT_EQ(a.matches[0].snippet, "2024-06-01 09:30");

  a = ask("most recent?");
  EXPECT_EQ(a.intent, "newest");
  EXPECT_EQ(a.answer,
            "3 most-recent tasks:\n"
            "  \u2022 t_arch \u2014 title t_arch [archived]\n"
            "  \u2022 t_mid \u2014 title t_mid [ready]\n"
            "  \u2022 t_old \u2014 title t_old [todo]");
  // The text lists three tasks, but the citations follow the matches, so the fourth one, t_done,
  // is cited as well.
  EXPECT_EQ(a.cited_task_ids, (Strings{"t_arch", "t_mid", "t_old", "t_done"}));

  // Fewer rows than three: the count is the row count.
  task("t_b2", "ready", 50, "2024-01-01 00:00:00", "", "b2");
  EXPECT_EQ(ask("newest", "b2").answer,
            "1 most-recent tasks:\n  \u2022 t_b2 \u2014 title t_b2 [ready]");
}

TEST_F(BoardAsk, ByAssigneeRanksByLoadKeepingNameOrderAmongEquals) {
  EXPECT_EQ(ask("who has the most backlog?").answer, "Nobody has an in-flight task.");
  // The counter is captured by reference and runs on across the calls below, so the 16 tasks get
  // distinct ids, t_0 to t_15.
  int n = 0;
  auto tasks_of = [&](std::string_view who, int count, std::string_view status,
                      std::string_view board) {
    for (int i = 0; i < count; ++i)
      task("t_" + std::to_string(n++), status, 50, "2025-01-01 00:00:00", who, board);
  };
  tasks_of("a", 2, "ready", "default");
  tasks_of("b", 3, "running", "default");
  tasks_of("b", 2, "pending_approval", "b2");  // every board counts
  tasks_of("c", 5, "ready", "default");
  tasks_of("d", 4, "blocked", "default");  // not in flight
  // Ready, running and pending_approval tasks count as load. That gives b 3 + 2 = 5, level with c,
  // and the name order puts b first; without its two tasks on the other board b would have 3 and c
  // would lead. The four blocked tasks of d leave it out altogether. "Top 5" is fixed wording,
  // even above three rows.
  const BoardAnswer a = ask("who has the most backlog?");
  EXPECT_EQ(a.answer,
            "@b has the largest in-flight backlog (5 tasks).\nTop 5:\n"
            "  \u2022 @b \u2014 5 in flight\n"
            "  \u2022 @c \u2014 5 in flight\n"
            "  \u2022 @a \u2014 2 in flight");
  EXPECT_TRUE(a.matches.empty());
  EXPECT_TRUE(a.cited_task_ids.empty());
  EXPECT_EQ(a.confidence, 0.9);
}

TEST_F(BoardAsk, DoneRecentListsCompletedRunsInTheWindowEvenOfArchivedTasks) {
  EXPECT_EQ(ask("what completed today?").answer, "Nothing completed in the last 1 day(s).");
  // What counts is the outcome of a run, not the status of its task. t_ok is done but has no run,
  // and t_fail has a run that crashed, so neither is listed. t_arch qualifies through its
  // completed run, and its match reports "done" although the task itself is archived.
  task("t_arch", "archived");
  task("t_ok", "done");
  task("t_fail", "ready");
  run("t_arch", 1, "completed", "wrote it", 0.0);
  run("t_fail", 1, "crashed", "boom", 0.0);
  const BoardAnswer a = ask("What COMPLETED this month?");
  EXPECT_EQ(a.intent, "done_recent");
  EXPECT_EQ(a.answer,
            "1 task(s) completed in the last 30 day(s). Most-recent 3:\n  \u2022 t_arch \u2014 "
            "title t_arch");
  ASSERT_EQ(a.matches.size(), 1u);
  EXPECT_EQ(a.matches[0].status, "done");
  EXPECT_EQ(a.matches[0].snippet, "wrote it");
}

TEST_F(BoardAsk, SpendAnswersTotalAndTopThreeOrNoTrackedSpend) {
  task("t_a", "done");
  BoardAnswer a = ask("what did we spend?");
  EXPECT_EQ(a.answer,
            "No tracked spend yet (per-task cost tracking starts the moment a worker runs).");
  EXPECT_EQ(a.confidence, 0.85);

  // The costs of a task's runs are added up: t_a has 1.5 + 0.25 = 1.75 and ranks below t_b with
  // 3.00. The total of 5.255 is shown as $5.25. t_c, at half a cent, misses the three lines of
  // text but still counts in the total and appears as the last match.
  for (const char* id : {"t_b", "t_c", "t_d"}) task(id, "done");
  run("t_a", 1, "completed", "", 1.5);
  run("t_a", 2, "completed", "", 0.25);
  run("t_b", 1, "completed", "", 3.0);
  run("t_c", 1, "completed", "", 0.005);
  run("t_d", 1, "completed", "", 0.5);
  a = ask("how many tasks cost money");
  EXPECT_EQ(a.intent, "spend");
  EXPECT_EQ(a.answer,
            "Total tracked spend: $5.25. Top 3 by cost:\n"
            "  \u2022 t_b \u2014 $3.00 (title t_b)\n"
            "  \u2022 t_a \u2014 $1.75 (title t_a)\n"
            "  \u2022 t_d \u2014 $0.50 (title t_d)");
  EXPECT_EQ(match_ids(a), (Strings{"t_b", "t_a", "t_d", "t_c"}));
  EXPECT_DOUBLE_EQ(a.matches[1].score, 1.75);
  EXPECT_EQ(a.matches[1].snippet, "$1.75");
}

TEST_F(BoardAsk, AFailedReadIsTheError) {
  // Both the spend and the done_recent answers read task_runs, so dropping it must fail each of
  // them, not make them report that there is nothing. The error chain has to name the table, so
  // that the cause can be found.
  board_.exec("DROP TABLE task_runs;");
  auto spend = answer_question(board_.db(), "what did we spend?");
  ASSERT_FALSE(spend);
  EXPECT_NE(spend.error().chain().find("task_runs"), std::string::npos) << spend.error().chain();
  EXPECT_FALSE(answer_question(board_.db(), "what completed?"));
  // The keyword search depends on the full-text table, so it needs a drop of its own.
  board_.exec("DROP TABLE tasks_fts;");
  EXPECT_FALSE(answer_question(board_.db(), "anything about funding"));
}

TEST_F(BoardAsk, CountsSumTheStatusesOfTheBoard) {
  // On an empty board the heading stands alone, with its line break. The question mentions "done",
  // yet the counts answer does not filter by it: it lists the statuses present.
  EXPECT_EQ(ask("how many tasks are done").answer, "0 total task(s) on board 'default':\n");
  task("t_1", "ready");
  task("t_2", "ready");
  task("t_3", "blocked");
  task("t_4", "pending_approval");
  task("t_5", "done", 50, "2025-01-01 00:00:00", "", "b2");
  const BoardAnswer a = ask("How many?");
  // The total is 1 + 1 + 2 = 4, without the task on b2. Statuses come in alphabetical order,
  // padded to eight characters before the number; a longer one such as pending_approval is not cut
  // and simply pushes its number to the right.
  EXPECT_EQ(a.answer,
            "4 total task(s) on board 'default':\n"
            "  \u2022 blocked  1\n"
            "  \u2022 pending_approval 1\n"
            "  \u2022 ready    2");
  EXPECT_EQ(a.confidence, 0.95);
  EXPECT_TRUE(a.cited_task_ids.empty());
  EXPECT_EQ(ask("count of things", "b2").answer,
            "1 total task(s) on board 'b2':\n  \u2022 done     1");
}

TEST_F(BoardAsk, KeywordSearchSpansBoardsAndNeverFailsOnOperators) {
  // t_icp holds both search words and sits on b2, t_arch holds one of them and is archived, and
  // t_misc holds neither. The first two must be found although the question names no board.
  task("t_icp", "ready", 60, "2025-01-01 00:00:00", "", "b2", "ICP funding round",
       "apply for the grant");
  task("t_arch", "archived", 50, "2025-01-01 00:00:00", "", "default", "Old funding notes");
  task("t_misc", "ready", 50, "2025-01-01 00:00:00", "", "default", "Unrelated chores");

  BoardAnswer a = ask("anything about ICP funding?");
  EXPECT_EQ(a.intent, "fts5_keyword");
  ASSERT_EQ(match_ids(a), (Strings{"t_icp", "t_arch"}));
  EXPECT_EQ(a.answer,
            "Top matches for 'icp funding':\n"
            "  \u2022 t_icp [ready] ICP funding round\n"
            "  \u2022 t_arch [archived] Old funding notes");
  // SQLite's bm25 values are negative, with the best match lowest, so the matches run in ascending
  // order of score. The exact values depend on the stored texts, which is why signs, order and
  // bounds are checked instead of numbers.
  EXPECT_LT(a.matches[0].score, 0.0);
  EXPECT_LE(a.matches[0].score, a.matches[1].score);
  EXPECT_GE(a.confidence, 0.1);
  EXPECT_LE(a.confidence, 0.85);

  // Words that FTS5 would read as operators, prefixes, columns or groups
  // are searched for as words.
  for (const char* q : {"funding AND NOT", "funding OR", "NEAR(funding", "fund*", "title:chores",
                        "\"funding", "(funding))", "- funding _"}) {
    // The result is checked here, not through ask(), so that a rejected query stops the test and
    // is named in the message.
    auto r = answer_question(board_.db(), q);
    ASSERT_TRUE(r) << q << ": " << r.error().chain();
    EXPECT_EQ(r->intent, "fts5_keyword") << q;
  }
  // As a prefix query "gra*" would find "grant"; as a word it finds nothing.
  EXPECT_EQ(ask("gra*").answer,
            "No tasks match 'gra'. Try `./do board search` for a broader view.");
  EXPECT_EQ(ask("title:chores").cited_task_ids, Strings{"t_misc"});
  // "not" is searched for as a content word and finds nothing. With no hit there is no score to
  // convert, so the confidence is 0.0 and the lower bound of 0.1 does not apply.
  a = ask("NOT");
  EXPECT_EQ(a.answer, "No tasks match 'not'. Try `./do board search` for a broader view.");
  EXPECT_EQ(a.confidence, 0.0);

  // A question made up of filler words has its own message, distinct from a search that ran and
  // found nothing.
  a = ask("who has tasks");
  EXPECT_EQ(
      a.answer,
      "No content words in the question \u2014 try mentioning a task title, assignee, or keyword.");
  EXPECT_EQ(a.confidence, 0.0);
  EXPECT_TRUE(a.matches.empty());
  EXPECT_EQ(ask("tell me how many").intent, "fts5_keyword");
}

}  // namespace
}  // namespace orv::board
