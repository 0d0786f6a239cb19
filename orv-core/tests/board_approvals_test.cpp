// `orv-core board` approve, deny, pending, gate-set and the notify-* verbs
// through the built binary over a real migrated board.db: their lines and
// JSON, their refusals, the events they write, and that a failure injected
// into a verb's own event leaves the board as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/board_project.h"
#include "util/json_instances.h"

namespace orv::testing {
namespace {

using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

// Holds a project with its own board.db. Tests write rows straight into it with seed(), run a verb
// through p.board(), and then compare exit code, output, rows and events; fail_event() makes one
// kind of event impossible to write, to show what a verb undoes.
class BoardApprovals : public ::testing::Test {
 protected:
  // A task row with the given fields; `assignee` and `gate` empty mean NULL.
  void seed(const std::string& id, const std::string& status, const std::string& assignee = "",
            const std::string& gate = "", const std::string& updated_at = "2026-03-04 05:06:07") {
    // Values are pasted between single quotes, so test data must not contain a single quote
    // itself.
    auto text_or_null = [](const std::string& v) { return v.empty() ? std::string("NULL") : "'" + v + "'"; };
    p.exec("INSERT INTO tasks (id, title, status, assignee, requires_approval_on, updated_at) VALUES ('" + id +
           "', 'Title " + id + "', '" + status + "', " + text_or_null(assignee) + ", " + text_or_null(gate) +
           ", '" + updated_at + "')");
  }
  std::string status_of(const std::string& id) { return p.one("SELECT status FROM tasks WHERE id = '" + id + "'"); }
  Lines events() {
    // Ids rise in the order of writing, so this also checks the order of the events. The
    // bar-separated form lets a whole row be compared as one string.
    return p.texts("SELECT task_id || '|' || kind || '|' || payload_json || '|' || actor FROM task_events ORDER BY id");
  }
  // Makes the insert of an event of `kind` fail.
  void fail_event(const std::string& kind) {
    // The trigger aborts only the INSERT statement; that the verb's earlier changes vanish too
    // depends on the verb rolling back its transaction. The trigger's name is always t, so it must
    // be dropped before another one is made.
    p.exec("CREATE TRIGGER t BEFORE INSERT ON task_events WHEN NEW.kind = '" + kind +
           "' BEGIN SELECT RAISE(ABORT, 'injected'); END;");
  }

  BoardProject p;
};

// --- approve / deny ---

TEST_F(BoardApprovals, ApproveMovesAPendingTaskToItsTargetWithBothEvents) {
  struct Case {
    Args extra;
    std::string status;
    std::string line;
    std::string granted;
  };
  // Without options the target is done, the approver is cli and the note is a JSON null. The
  // approver appears both in the payload and as the event's actor.
  const std::vector<Case> cases = {
      {{}, "done", "✓ t_p approved by cli → done",
       R"(t_p|approval_granted|{"approved_by":"cli","note":null,"target_status":"done"}|cli)"},
      {{"--target", "ready"}, "ready", "✓ t_p approved by cli → ready",
       R"(t_p|approval_granted|{"approved_by":"cli","note":null,"target_status":"ready"}|cli)"},
      {{"--target", "plan", "--note", "fine by me", "--by", "alice"}, "plan", "✓ t_p approved by alice → plan",
       R"(t_p|approval_granted|{"approved_by":"alice","note":"fine by me","target_status":"plan"}|alice)"},
  };
  for (const auto& c : cases) {
    // Every case uses the same id, so the rows and events of the previous case have to go first.
    p.exec("DELETE FROM task_events; DELETE FROM tasks");
    seed("t_p", "pending_approval", "", R"(["running→done"])");
    Args args = {"approve", "t_p"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = p.board(args);
    ASSERT_EQ(r.code, 0) << c.status << ": " << r.err;
    EXPECT_EQ(r.out, c.line + "\n");
    EXPECT_EQ(status_of("t_p"), c.status);
    // The status change is logged first, by system, and the approval second, by the approver. The
    // failure test below makes use of this order.
    EXPECT_EQ(events(), (Lines{"t_p|status_changed|{\"status\":\"" + c.status + "\"}|system", c.granted}));
    // The gate stays for a later completion.
    EXPECT_EQ(p.one("SELECT requires_approval_on FROM tasks"), R"(["running→done"])");
  }
}

TEST_F(BoardApprovals, DenyBlocksAPendingTaskWithTheReason) {
  seed("t_p", "pending_approval");
  auto r = p.board({"deny", "t_p", "--reason", "too risky", "--by", "bob"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "✗ t_p denied by bob → blocked (reason: too risky)\n");
  EXPECT_EQ(status_of("t_p"), "blocked");
  // A denial is built like an approval: the status change by system comes first, then the decision
  // by the person named with --by.
  EXPECT_EQ(events(), (Lines{R"(t_p|status_changed|{"status":"blocked"}|system)",
                             R"(t_p|approval_denied|{"denied_by":"bob","reason":"too risky"}|bob)"}));

  // The first denial moved the task to blocked, so a second one finds nothing pending and is
  // refused.
  auto defaulted = p.board({"deny", "t_p", "--reason", "again"});
  EXPECT_EQ(defaulted.code, 1);
  EXPECT_EQ(defaulted.err, "Error: task 't_p' is not pending_approval (status=blocked)\n");
}

TEST_F(BoardApprovals, RefusalsChangeNothing) {
  seed("t_r", "running");
  seed("t_p", "pending_approval");
  const std::string invalid =
      "Error: invalid status 'finished'; valid: triage|todo|ready|running|blocked|done|archived|pending_approval\n";
  struct Case {
    Args args;
    std::string err;
  };
  // t_r has the wrong status and t_none has no row. t_p really is pending, so in the last two
  // cases only the target can be at fault; "Done" shows that status names are matched with their
  // case.
  const std::vector<Case> cases = {
      {{"approve", "t_r"}, "Error: task 't_r' is not pending_approval (status=running)\n"},
      {{"deny", "t_r", "--reason", "x"}, "Error: task 't_r' is not pending_approval (status=running)\n"},
      {{"approve", "t_none"}, "Error: task 't_none' not found\n"},
      {{"deny", "t_none", "--reason", "x"}, "Error: task 't_none' not found\n"},
      {{"approve", "t_p", "--target", "finished"}, invalid},
      {{"approve", "t_p", "--target", "Done"},
       "Error: invalid status 'Done'; valid: triage|todo|ready|running|blocked|done|archived|pending_approval\n"},
  };
  for (const auto& c : cases) {
    auto r = p.board(c.args);
    EXPECT_EQ(r.code, 1) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.err, c.err);
    // A refusal goes to stderr with exit code 1 and prints nothing on stdout, so a script reading
    // the output does not mistake it for a result.
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(status_of("t_r"), "running");
  EXPECT_EQ(status_of("t_p"), "pending_approval");
  // No event at all may remain, not even a status change, since nothing was decided.
  EXPECT_EQ(events(), Lines{});
  // A missing --reason is the parser's refusal.
  EXPECT_NE(p.board({"deny", "t_p"}).code, 0);
  EXPECT_EQ(status_of("t_p"), "pending_approval");
}

TEST_F(BoardApprovals, AFailedDecisionEventKeepsTheTaskPending) {
  seed("t_p", "pending_approval");
  for (const auto& [kind, args] : std::vector<std::pair<std::string, Args>>{
           {"approval_granted", {"approve", "t_p"}}, {"approval_denied", {"deny", "t_p", "--reason", "no"}}}) {
    // Both rounds name their trigger t, so the one from the round before has to go; IF EXISTS
    // covers the first round, when there is none.
    p.exec("DROP TRIGGER IF EXISTS t");
    fail_event(kind);
    auto r = p.board(args);
    EXPECT_EQ(r.code, 1) << kind;
    EXPECT_NE(r.err.find("injected"), std::string::npos) << r.err;
    // The status update and its event are written before the decision event that fails here. The
    // task is pending again and the log is empty only if all three belong to one transaction.
    EXPECT_EQ(status_of("t_p"), "pending_approval") << kind;
    EXPECT_EQ(events(), Lines{}) << kind;
  }
}

// --- pending ---

TEST_F(BoardApprovals, PendingListsTheLongestWaitingFirst) {
  // The rows are inserted out of time order, so the listing has to sort by updated_at. t_ready is
  // the oldest of all but has another status and must not show up.
  seed("t_new", "pending_approval", "alice", R"(["running→done"])", "2026-02-01 00:00:00");
  seed("t_old", "pending_approval", "", "", "2026-01-01 00:00:00");
  seed("t_long", "pending_approval", "a-very-long-name", "[]", "2026-01-15 08:30:00");
  seed("t_ready", "ready", "bob", "", "2025-01-01 00:00:00");

  auto text = p.board({"pending"});
  ASSERT_EQ(text.code, 0) << text.err;
  // The assignee is padded to twelve characters: "alice" gets seven spaces and the separator,
  // while the sixteen of "a-very-long-name" are printed in full and push the title along. A
  // missing assignee shows as "-" and a missing gate as "?", whereas an empty list shows as "[]".
  EXPECT_EQ(text.out,
            "t_old @-            Title t_old  (gate: ?)\n"
            "t_long @a-very-long-name Title t_long  (gate: [])\n"
            "t_new @alice        Title t_new  (gate: [\"running→done\"])\n");

  auto json = p.board({"pending", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  // The output ends in exactly one newline.
  ASSERT_TRUE(json.out.ends_with("]\n") && !json.out.ends_with("\n\n")) << json.out;
  // ordered_json keeps the keys as printed, so comparing the dump below also checks their order;
  // the plain json type would sort them.
  auto doc = nlohmann::ordered_json::parse(json.out);
  ASSERT_EQ(doc.size(), 3u);
  EXPECT_EQ(doc[0].dump(),
            R"({"id":"t_old","title":"Title t_old","assignee":null,"requires_approval_on":null,)"
            R"("updated_at":"2026-01-01T00:00:00+00:00"})");
  EXPECT_EQ(doc[2]["assignee"], "alice");
  // The gate is passed on as the stored text, so in the JSON it is a string that contains a list,
  // not a list.
  EXPECT_EQ(doc[2]["requires_approval_on"], R"(["running→done"])");
  EXPECT_EQ(doc[2]["updated_at"], "2026-02-01T00:00:00+00:00");
}

TEST_F(BoardApprovals, PendingWithNothingWaiting) {
  seed("t_ready", "ready");
  auto text = p.board({"pending"});
  // An empty queue is a normal answer with exit code 0. In JSON it is an empty list without the
  // sentence for people, so the output can still be parsed.
  EXPECT_EQ(text.code, 0);
  EXPECT_EQ(text.out, "(no tasks pending approval)\n");
  auto json = p.board({"pending", "--json"});
  EXPECT_EQ(json.code, 0);
  EXPECT_EQ(json.out, "[]\n");
}

// --- gate-set ---

TEST_F(BoardApprovals, GateSetStoresTrimmedLabelsOrClearsTheGate) {
  struct Case {
    std::string argument;
    std::string stored;
    std::string line;
  };
  // The argument is split at commas, each piece is trimmed and blank pieces are dropped: "
  // running→done , ,ready→running" gives three pieces, of which two remain. If none remain the
  // column becomes NULL. Labels need no particular form, as "anything goes" shows. Both clearing
  // cases follow one that set a gate, so there is something to clear.
  const std::vector<Case> cases = {
      {" running→done , ,ready→running", R"(["running→done","ready→running"])",
       "set approval gate on t_1: running→done, ready→running"},
      {"anything goes", R"(["anything goes"])", "set approval gate on t_1: anything goes"},
      {"", "NULL", "cleared approval gate on t_1"},
      {"running→done", R"(["running→done"])", "set approval gate on t_1: running→done"},
      {" , ,", "NULL", "cleared approval gate on t_1"},
  };
  seed("t_1", "ready", "", "", "2000-01-01 00:00:00");
  for (const auto& c : cases) {
    auto r = p.board({"gate-set", "t_1", c.argument});
    ASSERT_EQ(r.code, 0) << c.argument << ": " << r.err;
    EXPECT_EQ(r.out, c.line + "\n");
    EXPECT_EQ(p.one("SELECT ifnull(requires_approval_on, 'NULL') FROM tasks"), c.stored) << c.argument;
  }
  // Setting a gate touches the task's updated_at but writes no event.
  EXPECT_NE(p.one("SELECT updated_at FROM tasks"), "2000-01-01 00:00:00");
  EXPECT_EQ(events(), Lines{});
}

TEST_F(BoardApprovals, GateSetOnAnUnknownIdIsHarmless) {
  seed("t_1", "ready", "", R"(["x"])", "2000-01-01 00:00:00");
  for (const auto& [argument, line] : std::vector<std::pair<std::string, std::string>>{
           {"a→b", "set approval gate on t_nope: a→b"}, {"", "cleared approval gate on t_nope"}}) {
    // The verb does not check that the task exists. It reports success for t_nope as it would for
    // a real task, so the printed line is no proof that a row changed.
    auto r = p.board({"gate-set", "t_nope", argument});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, line + "\n");
  }
  // The other task keeps its gate and its old timestamp, so the change was limited to the id
  // given.
  EXPECT_EQ(p.texts("SELECT id || ' ' || requires_approval_on || ' ' || updated_at FROM tasks"),
            Lines{R"(t_1 ["x"] 2000-01-01 00:00:00)"});
}

// --- notify-subscribe / notify-list / notify-unsubscribe ---

TEST_F(BoardApprovals, SubscribeChecksTheTargetBeforeOpeningTheBoard) {
  seed("t_1", "ready");
  const std::string generic_tail =
      "' — supported prefixes: channel:<plat>:<id>, inapp:principal:<id>, webhook:http(s)://...\n";
  struct Case {
    std::string target;
    std::string err;
  };
  // A channel target without a chat id gets its own message; anything that matches no known prefix
  // gets the general one. Prefixes are matched with their case, so "Webhook:" is unknown.
  const std::vector<Case> refused = {
      {"channel:telegram", "Error: channel target needs 'channel:<platform>:<chat_id>[:thread_id]'\n"},
      {"Webhook:https://x", "Error: invalid delivery_target 'Webhook:https://x" + generic_tail},
      {"email:x", "Error: invalid delivery_target 'email:x" + generic_tail},
  };
  for (const auto& c : refused) {
    auto r = p.board({"notify-subscribe", "t_1", c.target});
    EXPECT_EQ(r.code, 1) << c.target;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(p.one("SELECT count(*) FROM board_notify_subs"), "0");
  EXPECT_EQ(events(), Lines{});

  // Without board.db the target is still what is refused first.
  std::filesystem::remove(p.board_path());
  auto r = p.board({"notify-subscribe", "t_1", "email:x"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: invalid delivery_target 'email:x" + generic_tail);
}

TEST_F(BoardApprovals, SubscribingTwiceGivesTheSameSubscription) {
  seed("t_1", "ready");
  // Each target is a bare prefix with nothing after it, the shortest form that is accepted.
  for (const std::string target : {"webhook:http://", "inapp:principal:", "channel:x:"}) {
    auto first = p.board({"notify-subscribe", "t_1", target});
    auto again = p.board({"notify-subscribe", "t_1", target});
    ASSERT_EQ(first.code, 0) << target << ": " << first.err;
    ASSERT_EQ(again.code, 0) << target << ": " << again.err;
    // The id is read from the table, so the test does not assume how ids are handed out. If the
    // second call had added a row with a new id, its line would differ from the first.
    const std::string id =
        p.one("SELECT id FROM board_notify_subs WHERE delivery_target = '" + target + "'");
    EXPECT_EQ(first.out, "✓ subscribed " + target + " to t_1 (sub #" + id + ")\n");
    EXPECT_EQ(again.out, first.out);
    const std::string event =
        "t_1|notify_subscribed|{\"delivery_target\":\"" + target + "\",\"sub_id\":" + id + "}|cli";
    const auto logged = events();
    // Guards the end() - 2 below, which needs at least two events.
    ASSERT_GE(logged.size(), 2u);
    // Repeating a subscription adds no row but does log another event with the same sub_id, so
    // three targets subscribed twice give three rows and six events.
    EXPECT_EQ(Lines(logged.end() - 2, logged.end()), (Lines{event, event}));
  }
  EXPECT_EQ(p.texts("SELECT delivery_target FROM board_notify_subs ORDER BY id"),
            (Lines{"webhook:http://", "inapp:principal:", "channel:x:"}));
  EXPECT_EQ(events().size(), 6u);
}

TEST_F(BoardApprovals, SubscribingAnUnknownTaskFailsWithTheForeignKeyError) {
  auto r = p.board({"notify-subscribe", "t_nope", "channel:a:b"});
  EXPECT_EQ(r.code, 1);
  // The unknown task is caught by the database's foreign key, not by a check of the verb, so
  // SQLite's own wording reaches the user.
  EXPECT_NE(r.err.find("FOREIGN KEY constraint failed"), std::string::npos) << r.err;
  EXPECT_EQ(p.one("SELECT count(*) FROM board_notify_subs"), "0");
}

TEST_F(BoardApprovals, AFailedSubscriptionEventLeavesNoSubscriptionBehind) {
  seed("t_1", "ready");
  fail_event("notify_subscribed");
  auto r = p.board({"notify-subscribe", "t_1", "channel:a:b"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("injected"), std::string::npos) << r.err;
  // The subscription row went in before its event failed, because the event carries the row's id;
  // it has to be taken back with it.
  EXPECT_EQ(p.one("SELECT count(*) FROM board_notify_subs"), "0");

  // The trigger would also block the subscription that the second half needs, and its name has to
  // be free for the next one.
  p.exec("DROP TRIGGER t");
  ASSERT_EQ(p.board({"notify-subscribe", "t_1", "channel:a:b"}).code, 0);
  fail_event("notify_unsubscribed");
  r = p.board({"notify-unsubscribe", "t_1", "channel:a:b"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("injected"), std::string::npos) << r.err;
  // The same holds the other way round: when the event of an unsubscribe fails, the deleted row
  // comes back. The single event left is that of the subscription that worked.
  EXPECT_EQ(p.texts("SELECT delivery_target FROM board_notify_subs"), Lines{"channel:a:b"});
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(BoardApprovals, NotifyListShowsEverySubscriptionOrOneTasks) {
  seed("t_1", "ready");
  seed("t_2", "ready");
  seed("t_3", "ready");
  // Ids and creation times disagree on purpose: 12345 was created before 9. The listing below puts
  // 9 first, so it is sorted by id.
  p.exec("INSERT INTO board_notify_subs (id, task_id, delivery_target, last_event_id, consecutive_failures, "
         "created_at) VALUES (7, 't_1', 'channel:tg:1', 42, 2, '2026-05-06 07:08:09'), "
         "(12345, 't_2', 'webhook:https://h', 0, 0, '2026-05-06 07:08:10'), "
         "(9, 't_2', 'inapp:principal:u', 3, 0, '2026-05-06 07:08:11')");

  auto all = p.board({"notify-list"});
  ASSERT_EQ(all.code, 0) << all.err;
  // The id is padded to four characters, so #7 gets three spaces and the separator; a longer one
  // such as 12345 is printed whole and shifts its line.
  EXPECT_EQ(all.out,
            "#7    task=t_1 target=channel:tg:1 last_event_id=42 fails=2\n"
            "#9    task=t_2 target=inapp:principal:u last_event_id=3 fails=0\n"
            "#12345 task=t_2 target=webhook:https://h last_event_id=0 fails=0\n");

  auto one_task = p.board({"notify-list", "--task", "t_2", "--json"});
  ASSERT_EQ(one_task.code, 0) << one_task.err;
  ASSERT_TRUE(one_task.out.ends_with("]\n") && !one_task.out.ends_with("\n\n"));
  auto doc = nlohmann::ordered_json::parse(one_task.out);
  ASSERT_EQ(doc.size(), 2u);
  // The stored time is printed here with a T and a final Z, unlike the pending list, which writes
  // the offset as +00:00.
  EXPECT_EQ(doc[0].dump(),
            R"({"id":9,"task_id":"t_2","delivery_target":"inapp:principal:u","last_event_id":3,)"
            R"("consecutive_failures":0,"created_at":"2026-05-06T07:08:11Z"})");
  EXPECT_EQ(doc[1]["id"], 12345);

  auto none = p.board({"notify-list", "--task", "t_3"});
  EXPECT_EQ(none.code, 0);
  // A task without subscriptions gives a normal answer, not an error, and with --json an empty
  // list.
  EXPECT_EQ(none.out, "(no subscriptions)\n");
  auto none_json = p.board({"notify-list", "--task", "t_3", "--json"});
  EXPECT_EQ(none_json.out, "[]\n");
}

TEST_F(BoardApprovals, UnsubscribeNeedsTheExactTarget) {
  seed("t_1", "ready");
  ASSERT_EQ(p.board({"notify-subscribe", "t_1", "channel:a:b"}).code, 0);
  // Removes the event written by the subscription, so the checks below see only what unsubscribing
  // logs.
  p.exec("DELETE FROM task_events");

  // A different case, a trailing space and another task each miss. t_2 has no row in tasks, yet
  // the message is the same: the verb only reports that no subscription matched.
  for (const auto& [task, target] : std::vector<std::pair<std::string, std::string>>{
           {"t_1", "Channel:a:b"}, {"t_1", "channel:a:b "}, {"t_2", "channel:a:b"}}) {
    auto r = p.board({"notify-unsubscribe", task, target});
    EXPECT_EQ(r.code, 1) << target;
    EXPECT_EQ(r.err, "Error: no subscription matched " + target + " on " + task + "\n");
  }
  EXPECT_EQ(p.one("SELECT count(*) FROM board_notify_subs"), "1");
  // An unsubscribe that matched nothing logs nothing.
  EXPECT_EQ(events(), Lines{});

  auto r = p.board({"notify-unsubscribe", "t_1", "channel:a:b"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "✓ unsubscribed channel:a:b from t_1\n");
  EXPECT_EQ(p.one("SELECT count(*) FROM board_notify_subs"), "0");
  EXPECT_EQ(events(), Lines{R"(t_1|notify_unsubscribed|{"delivery_target":"channel:a:b"}|cli)"});
}

// --- without board.db ---

TEST_F(BoardApprovals, EveryVerbNeedsTheBoardFile) {
  // The project stays in place and only the database file is missing.
  std::filesystem::remove(p.board_path());
  const std::string err = "Error: board.db not found at " + p.board_path().string() +
                          "; run `./do board migrate --init` first\n";
  // The arguments are otherwise complete, so the missing file is what stops each verb. approve
  // gets an invalid target to show that the file is checked first; notify-subscribe gets a valid
  // one, because it checks the target before the file.
  for (const Args& args : std::vector<Args>{{"approve", "t_1", "--target", "finished"},
                                            {"deny", "t_1", "--reason", "r"},
                                            {"pending", "--json"},
                                            {"gate-set", "t_1", "a→b"},
                                            {"notify-subscribe", "t_1", "channel:a:b"},
                                            {"notify-list"},
                                            {"notify-unsubscribe", "t_1", "channel:a:b"}}) {
    auto r = p.board(args);
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_EQ(r.err, err) << args[0];
  }
  // SQLite normally creates a missing file when it opens one, so this makes sure that no refused
  // verb leaves an empty board behind.
  EXPECT_FALSE(std::filesystem::exists(p.board_path()));
}

}  // namespace
}  // namespace orv::testing
