// The notifier pass on a real board.db: the message of each notable kind,
// what reaches webhook, channel and inbox targets, watermarks, counted and
// pruned failures, and one pass at a time.
#include "board_notify/notifier.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "board/tick_lock.h"
#include "support/board_store.h"
#include "support/call_recorder.h"
#include "support/free_port.h"
#include "support/scoped_env.h"
#include "support/webhook_recorder.h"

namespace orv::board::notifier {
namespace {

using nlohmann::json;
using Texts = std::vector<std::string>;

// Each notable kind with a payload and its message for task t_1 "Fix login"
// assigned to ada.
struct KindText {
  std::string kind;
  // Raw JSON text exactly as an event stores it. The fixture tests parse it again before appending
  // it to the real store.
  std::string payload;
  // The whole expected message, written for the id t_1. Tests on the real store rewrite their
  // generated id to t_1 before comparing.
  std::string text;
};
// Rows must stand in the order of NOTABLE_KINDS, because EachNotableKind pairs the two by index. A
// new notable kind needs its row here at the same position.
const std::vector<KindText> kKindTexts = {
    {"blocked", R"({"reason":"needs keys"})",
     "⛔ t_1 blocked: needs keys\n  Unblock: /board unblock t_1\n  View: /board show t_1"},
    {"gave_up", R"({"error":"spawn failed"})",
     "🛑 t_1 gave_up after spawn-failure circuit breaker tripped: spawn failed\n  View: /board "
     "show t_1"},
    {"crashed", R"({"pid":42})", "💥 t_1 worker crashed (@ada)\n  View: /board show t_1"},
    {"budget_exceeded", R"({"summary":"over $5"})",
     "💰 t_1 hit budget cap\n  Reason: over $5\n  View: /board show t_1"},
    {"completed", R"({"summary":"done"})",
     "✓ t_1 completed by @ada\nFix login\nView: /board show t_1"},
    {"timed_out", R"({"reason":"ran 1800 s"})",
     "⏱  t_1 timed out\n  Reason: ran 1800 s\n  View: /board show t_1"},
    {"approval_requested", R"({"transition":"running->done"})",
     "⏸  t_1 pending approval (running->done)\n  Title: Fix login\n  Assignee: @ada\n\n"
     "  Approve: ./do board approve t_1\n  Deny:    ./do board deny t_1 --reason \"…\""},
};

Task fix_login() {
  Task t;
  t.id = "t_1";
  t.title = "Fix login";
  t.assignee = "ada";
  return t;
}

// The payload is passed on unparsed, so a test can tell three cases apart: no payload at all
// (nullopt), the JSON text "null", and text that is not JSON.
TaskEvent event(std::string kind, std::optional<std::string> payload) {
  TaskEvent e;
  e.id = 1;
  e.task_id = "t_1";
  e.kind = std::move(kind);
  e.payload_json = std::move(payload);
  return e;
}

TEST(RenderMessage, EachNotableKind) {
  // The size check has to stop the test, since the loop indexes kKindTexts with positions of
  // NOTABLE_KINDS and a shorter table would be read past its end.
  ASSERT_EQ(kKindTexts.size(), NOTABLE_KINDS.size());
  for (std::size_t i = 0; i < NOTABLE_KINDS.size(); ++i) {
    EXPECT_EQ(kKindTexts[i].kind, NOTABLE_KINDS[i]);
    EXPECT_EQ(render_message(fix_login(), event(kKindTexts[i].kind, kKindTexts[i].payload)),
              kKindTexts[i].text);
  }
}

// The "@" belongs to the message and the "-" to the missing assignee, hence "@-". The task id
// still appears without a task because the event carries its own.
TEST(RenderMessage, FallbacksWithoutTaskAssigneeOrPayload) {
  EXPECT_EQ(render_message(std::nullopt, event("approval_requested", std::nullopt)),
            "⏸  t_1 pending approval ()\n  Title: (unknown)\n  Assignee: @-\n\n"
            "  Approve: ./do board approve t_1\n  Deny:    ./do board deny t_1 --reason \"…\"");
  // Here the task and its title exist and only the assignee is missing. The payload "null" parses
  // as JSON but is not an object, and it must be tolerated like a missing one.
  Task unassigned = fix_login();
  unassigned.assignee.reset();
  EXPECT_EQ(render_message(unassigned, event("completed", "null")),
            "✓ t_1 completed by @-\nFix login\nView: /board show t_1");
  // An empty reason keeps the line and its trailing space after the colon.
  EXPECT_EQ(render_message(fix_login(), event("blocked", std::nullopt)),
            "⛔ t_1 blocked: \n  Unblock: /board unblock t_1\n  View: /board show t_1");
}

// The first key that is present decides, even when its value is unusable:
// {"reason":null,"error":"e"} yields an empty reason and does not fall through to "e". Numbers,
// objects, arrays, malformed text and a missing payload also end up empty instead of raising an
// error.
TEST(RenderMessage, ReasonIsTheFirstPresentOfReasonErrorSummary) {
  struct Case {
    std::optional<std::string> payload;
    std::string reason;
  };
  const Case cases[] = {
      {R"({"reason":"r","error":"e","summary":"s"})", "r"},
      {R"({"error":"e","summary":"s"})", "e"},
      {R"({"summary":"s"})", "s"},
      {R"({"reason":null,"error":"e"})", ""},
      {R"({"reason":5})", ""},
      {R"({"reason":{"x":"y"}})", ""},
      {R"({"other":"o"})", ""},
      {R"(["reason"])", ""},
      {"not json", ""},
      {std::nullopt, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(event_facts(fix_login(), event("blocked", c.payload)).reason, c.reason)
        << c.payload.value_or("(none)");
  // A transition that is not a string is dropped, so 7 becomes an empty text and not "7".
  EXPECT_EQ(event_facts(fix_login(), event("approval_requested", R"({"transition":7})")).transition,
            "");
  EXPECT_EQ(
      event_facts(fix_login(), event("approval_requested", R"({"transition":"a->b"})")).transition,
      "a->b");
}

TEST(Notable, ExactKindsOnly) {
  for (auto kind : NOTABLE_KINDS) EXPECT_TRUE(is_notable(kind)) << kind;
  // Near misses of real kinds: a capital letter or a trailing space is enough to make a kind not
  // notable.
  for (std::string kind :
       {"Completed", "completed ", "status_changed", "created", "budget_warning", ""})
    EXPECT_FALSE(is_notable(kind)) << kind;
  EXPECT_EQ(render_message(fix_login(), event("Completed", std::nullopt)), "");
}

TEST(NotifyStatsJson, KeysInOrder) {
  EXPECT_EQ(to_json(NotifyStats{1, 2, 3, 4}).dump(),
            R"({"subs_checked":1,"messages_sent":2,"send_failures":3,"pruned_subs":4})");
}

// A store with the task of the messages above.
class NotifyTick : public ::testing::Test {
 protected:
  // Every test starts with one stored task. Its id is generated by the store, so tests use task_
  // where the table has t_1.
  void SetUp() override {
    NewTask t;
    t.title = "Fix login";
    t.assignee = "ada";
    t.actor = "cli";
    auto made = db().create_task(t);
    ASSERT_TRUE(made) << made.error().chain();
    task_ = made->id;
  }
  BoardDatabase& db() { return store_.db(); }
  // Returns the new event's id, which the tests compare with watermarks. A failure is recorded
  // with EXPECT and yields 0, because gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  std::int64_t append(const std::string& kind, const std::string& payload = "{}") {
    auto id = db().append_event(task_, kind, json::parse(payload), "system");
    EXPECT_TRUE(id) << id.error().chain();
    return id.value_or(0);
  }
  // A subscription whose watermark is past the events so far.
  std::int64_t subscribe(const std::string& target) {
    auto id = db().add_notify_sub(task_, target);
    EXPECT_TRUE(id) << id.error().chain();
    // Whatever events the task already has are skipped by moving the watermark to the last one
    // read. Without this they would count towards the page of fifty and shift the watermarks that
    // the tests calculate.
    auto events = db().events_after(task_, 0, 1000);
    if (events && !events->empty()) {
      EXPECT_TRUE(db().advance_sub(*id, events->back().id));
    }
    return id.value_or(0);
  }
  // Passes the store's own file as the inbox database, so in-app rows land where store_.texts can
  // read them and not in the default board::db_path().
  NotifyStats pass() {
    auto stats = notify_tick(db(), store_.path());
    EXPECT_TRUE(stats) << stats.error().chain();
    return stats.value_or(NotifyStats{});
  }
  // "last_event_id|consecutive_failures" of the subscription.
  std::string sub_state(std::int64_t id) {
    // SQLite's || joins both numbers into one text, so a watermark of 12 with one failing pass
    // reads "12|1" and a single comparison checks both.
    return store_.one(
        "SELECT last_event_id || '|' || consecutive_failures FROM board_notify_subs WHERE id = " +
        std::to_string(id));
  }
  // A text about the task with its id written as t_1, to compare with the table.
  std::string as_t1(std::string text) {
    // The loop is needed because a message can hold the id several times; the approval text names
    // it three times.
    for (auto at = text.find(task_); at != std::string::npos; at = text.find(task_, at))
      text.replace(at, task_.size(), "t_1");
    return text;
  }

  testing::BoardStore store_;
  std::string task_;
};

TEST_F(NotifyTick, NoSubscriptionsCountsNothing) { EXPECT_EQ(pass(), (NotifyStats{0, 0, 0, 0})); }

TEST_F(NotifyTick, EachNotableKindReachesWebhookChannelAndInbox) {
  testing::WebhookRecorder hook;
  testing::CallRecorder channel;
  // Channel deliveries start the program named by ORV_CORE_BIN, so the recorder must be in place
  // before the pass. It captures the arguments in place of a real send.
  testing::ScopedEnv core_bin("ORV_CORE_BIN", channel.program().c_str());
  const auto web = subscribe("webhook:" + hook.url("/board"));
  const auto chat = subscribe("channel:telegram:12345");
  const auto inbox = subscribe("inapp:principal:p_ada");
  std::int64_t last_notable = 0;
  // A quiet event goes before each notable one, so the pass has to skip over events in the middle
  // of a page and not only at its ends.
  for (const auto& k : kKindTexts) {
    append("status_changed", R"({"status":"running"})");
    last_notable = append(k.kind, k.payload);
  }
  append("status_changed", R"({"status":"done"})");

  // Three subscriptions times seven notable events make 21 deliveries. The task gained 15 events
  // here (seven pairs and one trailing), which fits in one page of 50, so a single pass reaches
  // them all.
  EXPECT_EQ(pass(), (NotifyStats{3, 21, 0, 0}));

  Texts expected;
  for (const auto& k : kKindTexts) expected.push_back(k.text);
  Texts by_hook, by_chat, by_inbox;
  for (const auto& p : hook.posts()) by_hook.push_back(as_t1(json::parse(p.body)["message"]));
  for (const auto& c : channel.calls()) {
    // The first three arguments name the call, and the fourth is its JSON. The message sits under
    // "text" there, but under "message" in webhook bodies and inbox rows.
    EXPECT_EQ(Texts(c.begin(), c.begin() + 3), (Texts{"call", "orv-channels", "send_message"}));
    by_chat.push_back(as_t1(json::parse(c.at(3))["text"]));
  }
  for (const auto& row : store_.texts("SELECT payload_json FROM gateway_in_app_inbox ORDER BY id"))
    by_inbox.push_back(as_t1(json::parse(row)["message"]));
  // Comparing whole lists checks the order of delivery as well as the texts, for each of the three
  // kinds of target.
  EXPECT_EQ(by_hook, expected);
  EXPECT_EQ(by_chat, expected);
  EXPECT_EQ(by_inbox, expected);

  // The watermark stops at the last notable event; the next pass moves it
  // past the trailing one and sends nothing.
  for (auto id : {web, chat, inbox}) EXPECT_EQ(sub_state(id), std::to_string(last_notable) + "|0");
  EXPECT_EQ(pass(), (NotifyStats{3, 0, 0, 0}));
  for (auto id : {web, chat, inbox})
    EXPECT_EQ(sub_state(id), std::to_string(last_notable + 1) + "|0");
  // Still the seven posts of the first pass, so the second one repeated nothing.
  EXPECT_EQ(hook.posts().size(), 7u);
}

TEST_F(NotifyTick, OnlyNewEventsAfterTheWatermark) {
  testing::WebhookRecorder hook;
  const auto sub = subscribe("webhook:" + hook.url("/h"));
  append("status_changed");
  const auto done = append("completed");
  const auto after = append("status_changed");
  // Only "completed" is sent, and the watermark stops at it although a later quiet event was
  // already there.
  EXPECT_EQ(pass(), (NotifyStats{1, 1, 0, 0}));
  EXPECT_EQ(sub_state(sub), std::to_string(done) + "|0");
  // A page with nothing notable moves the watermark to its last event.
  EXPECT_EQ(pass(), (NotifyStats{1, 0, 0, 0}));
  EXPECT_EQ(sub_state(sub), std::to_string(after) + "|0");
  // With no events left to fetch, the watermark stays where it is.
  EXPECT_EQ(pass(), (NotifyStats{1, 0, 0, 0}));
  EXPECT_EQ(sub_state(sub), std::to_string(after) + "|0");
  ASSERT_EQ(hook.posts().size(), 1u);
  EXPECT_EQ(json::parse(hook.posts()[0].body)["event_id"], done);
}

TEST_F(NotifyTick, AFailedDeliveryAfterTwoGoodOnesSendsOnlyTheFailedOneAgain) {
  testing::WebhookRecorder hook;
  const auto sub = subscribe("webhook:" + hook.url("/h"));
  const auto first = append("blocked");
  const auto second = append("crashed");
  const auto third = append("completed");
  const auto fourth = append("timed_out");
  // Answers are used in order: the first two posts succeed and the third gets 500. The second pass
  // shows that posts beyond this list succeed.
  hook.answer({200, 200, 500});

  ::testing::internal::CaptureStderr();
  // Two deliveries and one failure. The failure ends this subscription's turn, which keeps the
  // events in order and limits it to one failure per pass.
  EXPECT_EQ(pass(), (NotifyStats{1, 2, 1, 0}));
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "[board::notifier] sub " + std::to_string(sub) +
          " delivery failed for kind=completed: webhook returned 500 Internal Server Error\n");
  // Past the two delivered, the failure counted; the fourth not tried.
  EXPECT_EQ(sub_state(sub), std::to_string(second) + "|1");

  // The pass resumes at the event that failed and sends it and the fourth. A pass without a
  // failure sets the count back to 0.
  EXPECT_EQ(pass(), (NotifyStats{1, 2, 0, 0}));
  EXPECT_EQ(sub_state(sub), std::to_string(fourth) + "|0");
  std::vector<std::int64_t> ids;
  for (const auto& p : hook.posts()) ids.push_back(json::parse(p.body)["event_id"]);
  // Five posts for four events: the third shows up twice because its first attempt was answered
  // with 500.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{first, second, third, third, fourth}));
}

TEST_F(NotifyTick, ATargetFailingThreePassesInARowIsPruned) {
  testing::WebhookRecorder hook;
  // A loopback port that was just found free has no listener, so the connection itself fails and
  // no HTTP status comes back.
  const std::string dead =
      "webhook:http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/x";
  const auto failing = subscribe(dead);
  const auto healthy = subscribe("webhook:" + hook.url("/ok"));
  // The part before the "|" is the watermark ahead of the first failure. It must stay there as
  // long as nothing is delivered, so that the event is tried again.
  const std::string start = sub_state(failing).substr(0, sub_state(failing).find('|'));
  const auto ev = append("gave_up", R"({"reason":"five failures"})");

  ::testing::internal::CaptureStderr();
  // The failing subscription does not hold up the healthy one, which gets its message in the same
  // pass.
  EXPECT_EQ(pass(), (NotifyStats{2, 1, 1, 0}));
  // Only the outer text of a wrapped failure is logged.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[board::notifier] sub " + std::to_string(failing) +
                " delivery failed for kind=gave_up: webhook POST\n");
  EXPECT_EQ(sub_state(failing), start + "|1");
  EXPECT_EQ(sub_state(healthy), std::to_string(ev) + "|0");
  ::testing::internal::CaptureStderr();
  // The healthy subscription is already past the event, so nothing is sent; the dead target is
  // tried again and its count reaches 2.
  EXPECT_EQ(pass(), (NotifyStats{2, 0, 1, 0}));
  EXPECT_EQ(sub_state(failing), start + "|2");
  // The third failure in a row reaches kPruneAfterFailures and the row goes in this same pass. Two
  // subscriptions are still reported as checked, since they are counted before pruning.
  EXPECT_EQ(pass(), (NotifyStats{2, 0, 1, 1}));
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(store_.texts("SELECT id FROM board_notify_subs"), Texts{std::to_string(healthy)});
}

TEST_F(NotifyTick, PartialProgressKeepsTheCountOfFailingPasses) {
  testing::WebhookRecorder hook;
  subscribe("webhook:" + hook.url("/h"));
  // Starts one failure short of the limit, so the outcome of this single pass decides whether the
  // subscription survives.
  store_.exec("UPDATE board_notify_subs SET consecutive_failures = 2");
  append("blocked");
  append("crashed");
  hook.answer({200, 503});
  ::testing::internal::CaptureStderr();
  // One message gets through and the next is answered with 503. Had the delivered one reset the
  // count, it would stand at 1 and the subscription would stay; instead it goes from 2 to 3 and is
  // pruned.
  EXPECT_EQ(pass(), (NotifyStats{1, 1, 1, 1}));
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(store_.one("SELECT count(*) FROM board_notify_subs"), "0");
}

TEST_F(NotifyTick, QuietEventsMoveTheWatermarkFiftyAtATime) {
  testing::WebhookRecorder hook;
  const auto sub = subscribe("webhook:" + hook.url("/h"));
  // A leftover count of 2 shows that passes with only quiet events clear it too: the first state
  // checked below already ends in "|0".
  store_.exec("UPDATE board_notify_subs SET consecutive_failures = 2");
  std::int64_t start = 0;
  for (int i = 0; i < 120; ++i) {
    const auto id = append("status_changed");
    // The watermark just before the first of the 120 events; the expected positions below are
    // offsets from it and rely on consecutive ids.
    if (i == 0) start = id - 1;
  }
  // With 50 events per pass, 120 take three passes: 50, 100, then the remaining 20. The fourth
  // finds nothing and stays at 120.
  for (int step : {50, 100, 120, 120}) {
    EXPECT_EQ(pass(), (NotifyStats{1, 0, 0, 0}));
    EXPECT_EQ(sub_state(sub), std::to_string(start + step) + "|0") << step;
  }
  EXPECT_TRUE(hook.posts().empty());
}

TEST_F(NotifyTick, AStoreErrorEndsThePassBeforeAnyPruning) {
  subscribe("webhook:http://127.0.0.1:1/x");
  // A count of 9 is well past the limit of 3, so the row would be removed if pruning ran at all.
  // Renaming the table makes the read of the events fail before that.
  store_.exec(
      "UPDATE board_notify_subs SET consecutive_failures = 9; ALTER TABLE task_events RENAME TO "
      "kept_events");
  auto stats = notify_tick(db(), store_.path());
  ASSERT_FALSE(stats);
  EXPECT_NE(stats.error().message().find("task_events"), std::string::npos)
      << stats.error().chain();
  // The row is still there, so an error in the store returns before the removal step.
  EXPECT_EQ(store_.one("SELECT count(*) FROM board_notify_subs"), "1");
}

TEST_F(NotifyTick, OnePassAtATimePerBoardFile) {
  testing::WebhookRecorder hook;
  const auto sub = subscribe("webhook:" + hook.url("/h"));
  append("completed");
  {
    // Holds the same lock that run_notifier_pass takes. It is released at the end of this block,
    // which the second run below depends on.
    auto held = acquire_tick_lock(store_.path(), "notifier");
    ASSERT_TRUE(held) << held.error().chain();
    // The short wait replaces the default of 60 seconds, so the refusal comes quickly.
    auto refused = run_notifier_pass(db(), store_.path(), std::chrono::milliseconds(200));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().chain().find(tick_lock_path(store_.path(), "notifier").string()),
              std::string::npos)
        << refused.error().chain();
    // The refused pass must not have delivered anything, as the lock is taken before any
    // subscription is handled.
    EXPECT_TRUE(hook.posts().empty());
  }
  auto ran = run_notifier_pass(db(), store_.path());
  ASSERT_TRUE(ran) << ran.error().chain();
  EXPECT_EQ(*ran, (NotifyStats{1, 1, 0, 0}));
  EXPECT_EQ(sub_state(sub).back(), '0');
}

}  // namespace
}  // namespace orv::board::notifier
