// Commitment reminders delivered through the built orv-core's `call` to the
// fixture MCP server registered as "orv-channels" and as "slack": the
// target follows the run history and the server gets the tool arguments.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scheduler/add_task.h"
#include "scheduler/kinds.h"
#include "support/orv_binary.h"
#include "support/scoped_env.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"
#include "util/json_instances.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Runs a commitment reminder in this process and checks both the run row it records and the tool
// call that reaches the fixture server. SetUp registers one fixture script under two server names
// and points the environment at the temporary project. A test first seeds finished runs with
// `reached`, because the reminder picks its target from them, then calls `remind`, and last reads
// the outcome with `run` and `received`.
const std::string kFixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";

class ReminderDeliveryE2E : public testing::ServersDbTest {
 protected:
  void SetUp() override {
    // The assertion wrapper is needed because a fatal failure inside a called function only
    // returns from that function; without it the lines below would go on with a half-built
    // fixture.
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    fs::create_directories(dir_.path() / ".orv");
    calls_ = dir_.path() / "calls.jsonl";
    const std::string root = dir_.path().string();
    // These are set on the test process itself because the reminder task runs in it; `env_` is a
    // fixture member, so it lives as long as the test.
    env_.set("ORV_PROJECT_PATH", root.c_str());
    env_.set("ORV_MEMORY_ROOT", root.c_str());
    dir_.write("memory.toml", "");
    env_.set("HOME", root.c_str());
    env_.set("XDG_CONFIG_HOME", nullptr);
    env_.set("ORV_MAX_PROCESSES", "100000");
    env_.set("ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9");
    env_.set("ORV_FIXTURE_CALL_LOG", calls_.string().c_str());
    env_.set("ORV_BOARD_DB", (dir_.path() / "board.db").string().c_str());
    env_.set("ORV_GATEWAY_URL", "http://127.0.0.1:9");
    // With UTC the stored due time 14:30 appears unchanged in the expected message.
    env_.set("ORV_TZ", "UTC");
    env_.set("DEBUG", nullptr);
    // The answers are keyed by tool name, so both servers can share one file.
    const auto answers = dir_.write("answers.json", R"({"channel_send":"sent","slack_send_message":"ok"})");
    add("orv-channels", "node", {kFixture, "--answers", answers.string()});
    add("slack", "node", {kFixture, "--answers", answers.string()});
  }
  // A run of an earlier task that reached the person at `label`.
  void reached(const std::string& label) {
    auto id = scheduler::add_task(*db_, "earlier " + label, "every 1h", "x", "notify", false, std::nullopt);
    ASSERT_TRUE(id);
    auto run = db_->start_task_run(*id, "earlier", std::nullopt);
    ASSERT_TRUE(run);
    // The label goes in as given, without tidying, so a test can seed an untidy one such as
    // "Telegram: 4711 ".
    ASSERT_TRUE(db_->finish_task_run(*run, "did_the_job", std::nullopt, std::nullopt,
                                     std::string_view(label), true, std::nullopt));
  }
  // Runs the reminder of a fresh loop promising `what`.
  void remind(const std::string& what) {
    // The JSON is pasted between single quotes, so `what` must not contain an apostrophe. The due
    // date is fixed: 2025-03-03 is a Monday, hence "due Monday 14:30" in the tests.
    testing::exec(*db_, "INSERT INTO open_loops (kind, ref, host_opened, opened_at, due_at) VALUES ('commitment', '" +
                            json({{"what", what}}).dump() + "', 'h', '2025-03-01 10:00:00', '2025-03-03 14:30:00')");
    const std::string loop = testing::one(*db_, "SELECT MAX(id) FROM open_loops");
    const std::string payload = "{\"loop_id\":" + loop + "}";
    // The task is due in five minutes but is run directly below, so the test does not wait for a
    // scheduler.
    auto id = scheduler::add_task(*db_, "commitment:" + loop, "in 5m", payload, "commitment", false, std::nullopt);
    ASSERT_TRUE(id);
    scheduler::KindContext ctx;
    ctx.core = db_.get();
    // The row is filled by hand and has to repeat the id, name, kind and payload just stored.
    ctx.row = {*id, "commitment:" + loop, "commitment", payload};
    ctx.payload = payload;
    ctx.time_limit_secs = 60;
    ctx.clock.start = std::chrono::system_clock::now();
    ctx.root = dir_.path();
    // The running program here is the test, so the built orv-core has to be named as the one to
    // start for the delivery.
    ctx.exe = testing::orv_core_binary();
    scheduler::run_commitment_task(ctx);
  }
  // `column` is pasted in as SQL. The newest row is read, so before `remind` this would show a run
  // seeded by `reached`. A null comes back as the text "NULL".
  std::string run(const std::string& column) {
    return testing::one(*db_, "SELECT COALESCE(CAST(" + column +
                                  " AS TEXT), 'NULL') FROM scheduled_task_runs ORDER BY id DESC LIMIT 1");
  }
  std::vector<json> received() {
    std::vector<json> out;
    // If the log does not exist the loop body never runs and the result is empty, which reads as
    // no call received.
    std::ifstream in(calls_);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

  testing::EnvGuard env_;
  fs::path calls_;
};

const std::string kTail = "\n\nReply `done`, `snooze <when>` or `drop`.";

TEST_F(ReminderDeliveryE2E, AChatChannelGetsTheReminder) {
  reached("slack:C0ABC");
  // The later of the two runs decides the target. Its label is also normalised: "Telegram: 4711 "
  // becomes "telegram:4711", then channel "telegram" and recipient "4711".
  reached("Telegram: 4711 ");
  remind("send the slides");
  EXPECT_EQ(run("status"), "did_the_job") << run("reason");
  EXPECT_EQ(run("delivered_to"), "telegram:4711");
  const auto got = received();
  // Both servers write to the same log, so a size of one also shows that the other server got no
  // tool call. The assertion guards `got[0]` below.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["tool"], "channel_send");
  EXPECT_EQ(got[0]["arguments"],
            json({{"channel", "telegram"},
                  {"recipient", "4711"},
                  {"message", "\u23F0 You said you would send the slides \u2014 due Monday 14:30" + kTail}}));
}

TEST_F(ReminderDeliveryE2E, SlackGetsTheReminder) {
  reached("slack:C0ABC");
  remind("call Bo");
  EXPECT_EQ(run("status"), "did_the_job") << run("reason");
  EXPECT_EQ(run("delivered_to"), "slack:C0ABC");
  EXPECT_EQ(json::parse(run("meta"))["floor"], false);
  const auto got = received();
  ASSERT_EQ(got.size(), 1u);
  // Slack is reached through its own tool, whose arguments are `channel` and `text` instead of
  // `channel`, `recipient` and `message`.
  EXPECT_EQ(got[0]["tool"], "slack_send_message");
  EXPECT_EQ(got[0]["arguments"],
            json({{"channel", "C0ABC"}, {"text", "\u23F0 You said you would call Bo \u2014 due Monday 14:30" + kTail}}));
}

}  // namespace
}  // namespace orv
