// `board notifier` through the built orv-core in a temporary project: the
// notable events of a task reach a loopback webhook, a recording channel
// program and the in-app inbox once; a dead target is pruned after its third
// failing pass; and a channel delivery runs the real `call` command against a
// stdio MCP server registered as orv-channels.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/servers.h"
#include "support/board_project.h"
#include "support/call_recorder.h"
#include "support/free_port.h"
#include "support/webhook_recorder.h"
#include "util/json_instances.h"

namespace orv {
namespace {

using json = nlohmann::json;
using testing::BoardProject;
using testing::RunResult;
using Texts = std::vector<std::string>;

// Gives each test a temporary project holding one task assigned to ada. Events and subscriptions
// are inserted straight into the board's tables, then the notifier runs as a separate process and
// is judged by its JSON counts, its stderr and what the targets received. Subscribe before adding
// events: a subscription starts at the newest event already stored, so anything inserted earlier
// is never sent.
class BoardNotifier : public ::testing::Test {
 protected:
  void SetUp() override {
    RunResult made = p_.board({"create", "Fix login", "--assignee", "ada"});
    ASSERT_EQ(made.code, 0) << made.err;
    // The create command prints the task id first, so the text before the first space is the id.
    task_ = made.out.substr(0, made.out.find(' '));
  }
  // The arguments are pasted into the SQL as they are, so neither may contain a single quote.
  void event(const std::string& kind, const std::string& payload) {
    p_.exec("INSERT INTO task_events (task_id, kind, payload_json, actor) VALUES ('" + task_ +
            "', '" + kind + "', '" + payload + "', 'system')");
  }
  // Takes the highest event id in the whole table as already seen, so whatever creating the task
  // recorded stays out of the counts.
  void subscribe(const std::string& target) {
    p_.exec("INSERT INTO board_notify_subs (task_id, delivery_target, last_event_id) VALUES ('" +
            task_ + "', '" + target + "', (SELECT max(id) FROM task_events))");
  }
  // Asks for JSON so that counts() can parse stdout; delivery failures are read from stderr
  // instead.
  RunResult notifier(std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    testing::RunOptions options;
    options.env = std::move(env);
    return p_.board({"notifier", "--json"}, options);
  }
  static json counts(const RunResult& r) { return json::parse(r.out); }

  BoardProject p_;
  std::string task_;
};

TEST_F(BoardNotifier, NotableEventsReachEveryTargetOnceAndDeadTargetsArePruned) {
  testing::WebhookRecorder hook;
  testing::CallRecorder channel;
  subscribe("webhook:" + hook.url("/board"));
  subscribe("channel:slack:C1:T1");
  subscribe("inapp:principal:p_ada");
  // Nothing listens on this port, so each POST fails. The /gone path lets the query further down
  // pick out this one row.
  subscribe("webhook:http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/gone");
  // This kind is not notable: it raises no message, so only the two events after it count.
  event("status_changed", R"({"status":"running"})");
  event("crashed", R"({"pid":42})");
  event("completed", R"({"summary":"login fixed"})");
  // Makes channel deliveries run the recorder in place of orv-core, so their arguments can be
  // compared word for word.
  const auto env = std::vector<std::pair<std::string, std::optional<std::string>>>{
      {"ORV_CORE_BIN", channel.program()}};

  RunResult first = notifier(env);
  ASSERT_EQ(first.code, 0) << first.err;
  // Three live targets times two notable events give 6 messages. The dead target counts one
  // failure, not two, because its pass stops at the first event it cannot deliver.
  EXPECT_EQ(
      counts(first),
      json::parse(R"({"subs_checked":4,"messages_sent":6,"send_failures":1,"pruned_subs":0})"));
  EXPECT_NE(first.err.find("delivery failed for kind=crashed: webhook POST\n"), std::string::npos)
      << first.err;

  const std::string crashed = "💥 " + task_ + " worker crashed (@ada)\n  View: /board show " + task_;
  const std::string completed =
      "✓ " + task_ + " completed by @ada\nFix login\nView: /board show " + task_;
  Texts posted;
  for (const auto& post : hook.posts()) posted.push_back(json::parse(post.body)["message"]);
  // Both messages arrive in event order, and the status change is absent.
  EXPECT_EQ(posted, (Texts{crashed, completed}));
  ASSERT_EQ(channel.calls().size(), 2u);
  // The target channel:slack:C1:T1 is split up here: slack names the server and the tool, C1
  // becomes channel_id and T1 becomes thread_ts.
  EXPECT_EQ(channel.calls()[1],
            (Texts{"call", "slack", "slack_send_message",
                   json({{"channel_id", "C1"}, {"text", completed}, {"thread_ts", "T1"}}).dump()}));
  EXPECT_EQ(p_.texts("SELECT principal_id || ' ' || json_extract(payload_json, '$.ev_kind') FROM "
                     "gateway_in_app_inbox "
                     "ORDER BY id"),
            (Texts{"p_ada crashed", "p_ada completed"}));

  // Nothing new: nothing goes out again; the dead target fails twice more
  // and is gone at the end of its third failing pass.
  RunResult second = notifier(env);
  ASSERT_EQ(second.code, 0) << second.err;
  // The live targets have moved past both events, while the dead one is still held at the crash
  // and fails on it again.
  EXPECT_EQ(
      counts(second),
      json::parse(R"({"subs_checked":4,"messages_sent":0,"send_failures":1,"pruned_subs":0})"));
  RunResult third = notifier(env);
  ASSERT_EQ(third.code, 0) << third.err;
  // The pruned subscription is still among the 4 checked, since it is removed in the same pass
  // that counts its third failure.
  EXPECT_EQ(
      counts(third),
      json::parse(R"({"subs_checked":4,"messages_sent":0,"send_failures":1,"pruned_subs":1})"));
  EXPECT_EQ(p_.one("SELECT count(*) FROM board_notify_subs WHERE delivery_target LIKE '%/gone'"),
            "0");
  // The totals after three passes equal those after the first, so no live target was sent anything
  // twice.
  EXPECT_EQ(hook.posts().size(), 2u);
  EXPECT_EQ(channel.calls().size(), 2u);
  EXPECT_EQ(p_.one("SELECT count(*) FROM gateway_in_app_inbox"), "2");
}

TEST_F(BoardNotifier, ChannelDeliveryRunsTheRealCallCommand) {
  {
    // The inner block closes this database handle before the notifier process starts.
    auto core = db::Database::new_((p_.dir() / "orv-core.db").string());
    ASSERT_TRUE(core) << core.error().chain();
    auto added = (*core)->upsert_server(
        "orv-channels",
        db::MCPConnectionType::STDIO{
            "node", {std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs", "--brain-tools"}},
        std::nullopt);
    ASSERT_TRUE(added) << added.error().chain();
  }
  subscribe("channel:telegram:12345");
  subscribe("channel:slack:C1");  // no "slack" server is registered
  event("blocked", R"({"reason":"needs keys"})");
  const std::string calls = (p_.dir() / "calls.jsonl").string();

  // ORV_CORE_BIN is left unset here, so the delivery goes through the real command. The log path
  // has to pass through the notifier and its call child to reach the Node.js server.
  RunResult r = notifier({{"ORV_FIXTURE_CALL_LOG", calls}});
  ASSERT_EQ(r.code, 0) << r.err;
  // One event for two targets: telegram gets its message, slack fails, and the command still exits
  // with 0.
  EXPECT_EQ(
      counts(r),
      json::parse(R"({"subs_checked":2,"messages_sent":1,"send_failures":1,"pruned_subs":0})"));
  EXPECT_NE(
      r.err.find(
          "delivery failed for kind=blocked: orv-core call slack slack_send_message failed: "),
      std::string::npos)
      << r.err;

  std::ifstream in(calls);
  std::vector<json> received;
  for (std::string line; std::getline(in, line);) received.push_back(json::parse(line));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["tool"], "send_message");
  // The target has no third part, so thread_id is sent as null rather than left out, and the
  // numeric recipient stays a string.
  EXPECT_EQ(received[0]["arguments"],
            json({{"platform", "telegram"},
                  {"recipient", "12345"},
                  {"text", "⛔ " + task_ + " blocked: needs keys\n  Unblock: /board unblock " +
                               task_ + "\n  View: /board show " + task_},
                  {"thread_id", nullptr}}));
}

}  // namespace
}  // namespace orv
