// The delivery targets: channel routes and their arguments, the approval
// forms, the webhook POST against a loopback receiver, inbox rows on a real
// board.db, and the `call` child through a recording stand-in.
#include "board_notify/delivery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "sqlite/sqlite.h"
#include "support/board_store.h"
#include "support/call_recorder.h"
#include "support/free_port.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/webhook_recorder.h"

namespace orv::board::notifier {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Its id matches the task_id that event() sets, and title and assignee are both filled, so
// expected texts can tell real values from the "(unknown)" and "-" fallbacks.
Task fix_login() {
  Task t;
  t.id = "t_1";
  t.title = "Fix login";
  t.assignee = "ada";
  return t;
}

// The default id 7 is what the webhook bodies below expect as event_id. Leaving the payload out
// differs from passing "{}": the first is sent as null, the second as a string.
TaskEvent event(std::string kind, std::optional<std::string> payload = std::nullopt,
                std::int64_t id = 7) {
  TaskEvent e;
  e.id = id;
  e.task_id = "t_1";
  e.kind = std::move(kind);
  e.payload_json = std::move(payload);
  return e;
}

// The transition reappears in the expected Slack and Discord texts, which shows that event_facts
// read it out of the payload.
const char* const kApproval = R"({"transition":"running->done"})";

// Compares the arguments as exact text, so key order, null against empty, and keys that should be
// absent are all checked.
TEST(ChannelRoute, ServerToolAndArgumentsByPlatformAndKind) {
  struct Case {
    std::string rest;
    std::string kind;
    std::string server;
    std::string tool;
    std::string args;
  };
  // The rows pair up near neighbours: "slack:C1:" has an empty thread and "slack:" an empty chat
  // with a null thread, "Slack" with a capital leaves the Slack route, and discord changes its
  // tool only for an approval. The whatsapp approval shows that other platforms keep the plain
  // message.
  const Case cases[] = {
      {"telegram:12345", "completed", "orv-channels", "send_message",
       R"({"platform":"telegram","recipient":"12345","text":"M","thread_id":null})"},
      {"slack:C123:T456", "completed", "slack", "slack_send_message",
       R"({"channel_id":"C123","text":"M","thread_ts":"T456"})"},
      {"slack:C1:a:b", "blocked", "slack", "slack_send_message",
       R"({"channel_id":"C1","text":"M","thread_ts":"a:b"})"},
      {"slack:C1:", "blocked", "slack", "slack_send_message",
       R"({"channel_id":"C1","text":"M","thread_ts":""})"},
      {"slack:", "blocked", "slack", "slack_send_message",
       R"({"channel_id":"","text":"M","thread_ts":null})"},
      {"Slack:C1", "completed", "orv-channels", "send_message",
       R"({"platform":"Slack","recipient":"C1","text":"M","thread_id":null})"},
      {"discord:D1", "completed", "orv-channels", "send_message",
       R"({"platform":"discord","recipient":"D1","text":"M","thread_id":null})"},
      {"whatsapp:447:th", "approval_requested", "orv-channels", "send_message",
       R"({"platform":"whatsapp","recipient":"447","text":"M","thread_id":"th"})"},
      {"discord:D1", "approval_requested", "orv-channels", "send_rich_message",
       R"({"components":[{"components":[{"custom_id":"board_approve|t_1","label":"Approve","style":3,"type":2},)"
       R"({"custom_id":"board_deny|t_1","label":"Deny","style":4,"type":2}],"type":1}],)"
       R"("embeds":[{"color":16753920,"description":"*Fix login*\nAssignee: `@ada`\nTransition: `running->done`",)"
       R"("title":"⏸ t_1 pending approval"}],"recipient":"D1"})"},
      {"slack:C1", "approval_requested", "slack", "slack_send_message",
       R"({"blocks":[{"text":{"text":"⏸ *t_1* pending approval — _running->done_\n*Fix login*\nAssignee: `@ada`",)"
       R"("type":"mrkdwn"},"type":"section"},{"block_id":"board:t_1","elements":[{"action_id":"board_approve",)"
       R"("style":"primary","text":{"text":"Approve","type":"plain_text"},"type":"button","value":"t_1"},)"
       R"({"action_id":"board_deny","style":"danger","text":{"text":"Deny","type":"plain_text"},"type":"button",)"
       R"("value":"t_1"}],"type":"actions"}],"channel_id":"C1","text":"M","thread_ts":null})"},
  };
  for (const auto& c : cases) {
    // Only approval rows need a transition; for the others the payload does not show in the
    // arguments.
    const std::string payload = c.kind == "approval_requested" ? kApproval : "{}";
    auto call = channel_call(c.rest, "M", fix_login(), event(c.kind, payload));
    ASSERT_TRUE(call) << c.rest << ": " << call.error().chain();
    EXPECT_EQ(call->server, c.server) << c.rest;
    EXPECT_EQ(call->tool, c.tool) << c.rest;
    EXPECT_EQ(call->args, c.args) << c.rest << " " << c.kind;
  }
}

// Covers what the table above leaves out: a Discord approval with a thread, the fallbacks without
// task or payload, and targets that name no chat.
TEST(ChannelRoute, DiscordApprovalInAThreadAndWithoutAChatId) {
  auto threaded = channel_call("discord:D1:T9", "M", std::nullopt, event("approval_requested"));
  ASSERT_TRUE(threaded);
  const json args = json::parse(threaded->args);
  EXPECT_EQ(args["thread_id"], "T9");
  EXPECT_EQ(args["recipient"], "D1");
  // The rich message replaces the rendered one, so "M" must not appear under "text".
  EXPECT_FALSE(args.contains("text"));
  // No task and no payload: the fallbacks fill the rich message.
  EXPECT_EQ(args["embeds"][0]["description"], "*(unknown)*\nAssignee: `@-`\nTransition: ``");

  // None of these has a colon, so split_channel leaves chat_id unset, even for the empty string.
  // The event is not an approval, which shows that the check does not depend on the kind.
  for (std::string rest : {"slack", "", "discord"}) {
    auto call = channel_call(rest, "M", fix_login(), event("completed"));
    ASSERT_FALSE(call) << rest;
    EXPECT_EQ(call.error().message(), "missing chat_id");
  }
}

// The targets are near misses: a capital letter, another word after "inapp:", a missing last
// colon, an empty string and an unknown scheme. The message must repeat the whole target, not just
// its first part.
TEST(Deliver, TargetsOfNoKnownFormNameTheWholeTarget) {
  for (std::string target : {"Webhook:http://127.0.0.1:1/x", "inapp:user:p1", "channel",
                             "inapp:principal", "", "mail:ada@example.com"}) {
    auto sent = deliver(target, "M", event("completed"), fix_login());
    ASSERT_FALSE(sent) << target;
    EXPECT_EQ(sent.error().message(), "unknown delivery_target prefix: " + target);
  }
  // Here the prefix is known, so the failure comes from channel_call and must pass through deliver
  // unchanged.
  auto no_chat = deliver("channel:slack", "M", event("completed"), fix_login());
  ASSERT_FALSE(no_chat);
  EXPECT_EQ(no_chat.error().message(), "missing chat_id");
}

// The receiver is given four answers and the four deliveries below use them up in that order, so
// adding or moving a delivery shifts the status that each later check sees.
TEST(Deliver, WebhookPostsTheEventAsJsonAndJudgesTheStatus) {
  testing::WebhookRecorder hook;
  hook.answer({204, 500, 302, 404});
  const std::string target = "webhook:" + hook.url("/hook");

  // The newline in the message checks the JSON escaping: the expected body holds \n as two
  // characters.
  ASSERT_TRUE(deliver(target, "M\n2", event("completed", R"({"a":1})"), fix_login()));
  auto failed = deliver(target, "M", event("blocked"), fix_login());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "webhook returned 500 Internal Server Error");
  // A redirect is the answer: the receiver sees no second request.
  auto moved = deliver(target, "M", event("blocked"), fix_login());
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message(), "webhook returned 302 Found");
  auto missing = deliver(target, "M", event("blocked"), fix_login());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "webhook returned 404 Not Found");

  const auto posts = hook.posts();
  // Four deliveries must give exactly four requests. A retry after the 500 or a followed 302 would
  // add to the count.
  ASSERT_EQ(posts.size(), 4u);
  EXPECT_EQ(posts[0].path, "/hook");
  EXPECT_EQ(posts[0].content_type, "application/json");
  EXPECT_EQ(
      posts[0].body,
      R"({"event_id":7,"kind":"completed","message":"M\n2","payload_json":"{\"a\":1}","task_id":"t_1"})");
  // A missing payload must be sent as null, not left out of the body.
  EXPECT_EQ(posts[1].body,
            R"({"event_id":7,"kind":"blocked","message":"M","payload_json":null,"task_id":"t_1"})");
}

// Two ways to get no status at all: a loopback port picked as free, and a text that is no URL.
// Both must fail under the same message as a POST that went wrong, not as "webhook returned".
TEST(Deliver, WebhookWithoutAnAnswerFailsAsThePost) {
  const std::string target =
      "webhook:http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/x";
  for (std::string t : {target, std::string("webhook:not a url")}) {
    auto sent = deliver(t, "M", event("completed"), fix_login());
    ASSERT_FALSE(sent) << t;
    EXPECT_EQ(sent.error().message(), "webhook POST");
    // The outer message does not say what went wrong, so the cause beneath it must be there.
    EXPECT_FALSE(sent.error().causes().empty());
  }
}

// The three deliveries differ in one respect each: a full row, an empty principal with no task,
// and a path taken from ORV_BOARD_DB because no file is passed. The override ends with its block,
// before the rows are read.
TEST(Deliver, InboxRowGoesIntoTheBoardFile) {
  testing::BoardStore store;
  ASSERT_TRUE(deliver("inapp:principal:p_9", "M", event("completed"), fix_login(), store.path()));
  ASSERT_TRUE(deliver("inapp:principal:", "M", event("gave_up"), std::nullopt, store.path()));
  {
    // Without a file named, the board file of the environment.
    testing::ScopedEnv board_db("ORV_BOARD_DB", store.path().c_str());
    ASSERT_TRUE(deliver("inapp:principal:p_2", "N", event("crashed"), fix_login()));
  }
  // In SQL, joining with || gives NULL as soon as one part is NULL, so the two time columns are
  // turned into 1 or 0 first. Their tests are in parentheses because || binds tighter than IS. The
  // insert names neither column, so read_at must be null and created_at filled by the table
  // itself.
  EXPECT_EQ(
      store.texts(
          "SELECT principal_id || '|' || kind || '|' || task_id || '|' || payload_json || '|' || "
          "(read_at IS NULL) || '|' || (created_at IS NOT NULL) FROM gateway_in_app_inbox ORDER BY "
          "id"),
      (std::vector<std::string>{
          R"(p_9|board_event|t_1|{"ev_kind":"completed","message":"M","task_title":"Fix login"}|1|1)",
          R"(|board_event|t_1|{"ev_kind":"gave_up","message":"M","task_title":null}|1|1)",
          R"(p_2|board_event|t_1|{"ev_kind":"crashed","message":"N","task_title":"Fix login"}|1|1)"}));
}

// The directory exists and only the file is absent, so an open that allowed creation would succeed
// and leave a file behind; the last check would then find it.
TEST(Deliver, InboxNeverCreatesABoardFile) {
  testing::TempDir dir;
  const fs::path absent = dir.path() / "board.db";
  auto sent = deliver("inapp:principal:p", "M", event("completed"), fix_login(), absent);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message(), "open board.db for inbox insert");
  EXPECT_FALSE(fs::exists(absent));

  // A file without the inbox table: the database's own message.
  const fs::path bare = dir.path() / "bare.db";
  {
    auto c = sqlite::Connection::open(bare.string(), sqlite::kReadWrite | sqlite::kCreate);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch("CREATE TABLE t (x)"));
  }
  // The file opens this time, so the failure comes from the insert, whose message is passed on
  // without the "open board.db" context.
  auto no_table = deliver("inapp:principal:p", "M", event("completed"), fix_login(), bare);
  ASSERT_FALSE(no_table);
  EXPECT_EQ(no_table.error().message(), "no such table: gateway_in_app_inbox");
}

// Follows a channel delivery through to the child: the recorder stands in for the program through
// ORV_CORE_BIN and keeps its arguments and the names in its environment.
TEST(CoreCall, ChannelDeliveryRunsCallWithTheArgumentsAndNoOwnSecrets) {
  testing::CallRecorder recorder;
  testing::EnvGuard env;
  env.set("ORV_CORE_BIN", recorder.program().c_str());
  env.set("ORV_TOKEN", "orv-account-secret");
  env.set("ORV_BOARD_WRITE_TOKEN", "dispatcher-token");
  // An ordinary variable that must reach the child. Without it, an entirely empty environment
  // would also pass the checks for the two tokens.
  env.set("ORV_NOTIFY_TEST_MARK", "1");
  ASSERT_TRUE(deliver("channel:telegram:12345", "M \"q\"", event("completed"), fix_login()));
  ASSERT_EQ(recorder.calls().size(), 1u);
  EXPECT_EQ(
      recorder.calls()[0],
      (std::vector<std::string>{
          "call", "orv-channels", "send_message",
          R"({"platform":"telegram","recipient":"12345","text":"M \"q\"","thread_id":null})"}));
  // The newline in front lets each name be searched for with a newline on both sides, the first
  // one included. A plain search for ORV_TOKEN would also match inside a longer name.
  const std::string names = "\n" + recorder.env_names();
  EXPECT_NE(names.find("\nORV_NOTIFY_TEST_MARK\n"), std::string::npos);
  EXPECT_EQ(names.find("\nORV_TOKEN\n"), std::string::npos);
  EXPECT_EQ(names.find("\nORV_BOARD_WRITE_TOKEN\n"), std::string::npos);
}

// The cases share one recorder and run in sequence, each setting its behaviour anew before its
// call.
TEST(CoreCall, FailuresOfTheChild) {
  testing::CallRecorder recorder;
  testing::EnvGuard env;
  env.set("ORV_CORE_BIN", recorder.program().c_str());

  // The leading spaces and trailing newlines must be trimmed, and the byte 0xFF, which is never
  // valid in UTF-8, must come back as U+FFFD, the bytes EF BF BD.
  recorder.fail_with(3, "  server slack is not registered \xff\n\n");
  auto failed = run_core_call("slack", "slack_send_message", json::object());
  ASSERT_FALSE(failed);
  EXPECT_EQ(
      failed.error().message(),
      "orv-core call slack slack_send_message failed: server slack is not registered \xEF\xBF\xBD");

  // A silent failure still names server and tool, with nothing after the last colon.
  recorder.fail_with(1, "");
  auto silent = run_core_call("orv-channels", "send_message", json::object());
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().message(), "orv-core call orv-channels send_message failed: ");

  // The exit code goes back to 0 first, so the failure that follows can only come from the time
  // limit.
  recorder.fail_with(0, "");
  recorder.hang(30);
  const auto start = std::chrono::steady_clock::now();
  auto hung =
      run_core_call("orv-channels", "send_message", json::object(), std::chrono::seconds(1));
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().message(), "orv-core call orv-channels send_message timed out after 1 s");
  // The limit is 1 s and the grace after SIGTERM 2 s, so ten seconds leave room for a slow machine
  // and still catch a wait that ignores the limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  // An empty ORV_CORE_BIN counts as set and is not replaced by this executable, so the child
  // cannot start.
  env.set("ORV_CORE_BIN", "");
  auto empty = deliver("channel:slack:C1", "M", event("completed"), fix_login());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "spawn orv-core call");
}

}  // namespace
}  // namespace orv::board::notifier
