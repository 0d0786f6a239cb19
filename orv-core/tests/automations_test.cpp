// Automation runs end to end: the tick and the run by hand in this process,
// each poll a real `call` child of the built orv-core reaching the fixture
// MCP server, whose list tool answers from a script file; tool actions go
// to the same server, the breaker's chat message to the gateway stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "automations/run_due.h"
#include "automations/run_lock.h"
#include "support/chat_gateway_standin.h"
#include "support/orv_binary.h"
#include "support/scoped_env.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"
#include "util/advisory_lock.h"
#include "util/json_instances.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

const std::string kFixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";

// `n` events {"id": "<prefix><k>", "at": ..., "rid": "r<k>"} as the list tool's text.
json events(const std::string& prefix, int from, int n) {
  // The seconds digit is k % 10, so times repeat beyond ten events (k = 0 and k = 10 share one)
  // while id and rid stay distinct. events("n", 1, 8) gives n1 at second 01 with rid r1 up to n8
  // at second 08 with rid r8.
  json items = json::array();
  for (int k = from; k < from + n; ++k)
    items.push_back({{"id", prefix + std::to_string(k)},
                     {"at", "2025-01-01T00:00:0" + std::to_string(k % 10) + "Z"},
                     {"rid", "r" + std::to_string(k)}});
  return items;
}

// Gives each test a database with one server, tracker, that answers polls from script.json and
// logs the calls it gets. A test writes the script, adds an automation, runs it with tick() or
// by_hand(), and then reads the outcome from the run rows, the automation's state and the call
// log.
class Automations : public testing::ServersDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    // Null is given for settings that would change the expected numbers; the breaker messages
    // below, for instance, count up to 10 without a limit being set.
    for (const char* name : {"DEBUG", "ORV_AUTOMATION_BREAKER_LIMIT", "ORV_GATEWAY_SCHEDULER_SECRET",
                             "GATEWAY_BASE_URL", "ORV_AUTOMATION_CALL_TIMEOUT_SECS"})
      env_.set(name, nullptr);
    env_.set("ORV_PROJECT_PATH", dir_.path().c_str());
    env_.set("HOME", dir_.path().c_str());
    env_.set("ORV_MAX_PROCESSES", "100000");
    env_.set("ORV_GATEWAY_URL", gateway_.base_url().c_str());
    script_ = dir_.path() / "script.json";
    calls_ = dir_.path() / "calls.jsonl";
    env_.set("ORV_FIXTURE_CALL_LOG", calls_.c_str());
    fs::create_directories(dir_.path() / ".orv");
    // The script's path is on the server's command line, which is how process_with() later
    // recognises the server. The file itself is written by each test through script().
    add("tracker", "node", {kFixture, "--script", script_.string(), "--routing-tools"});
  }
  void script(const json& entries) {
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before any child reads it.
    std::ofstream(script_) << entries.dump();
    // The .pos file beside the script goes too, so that nothing kept there for an earlier script
    // affects the new one. Removing a file that does not exist is no error.
    fs::remove(script_.string() + ".pos");
  }
  void sql(const std::string& s) {
    auto done = db_->with([&](db::Connection& c) { return c.execute(s); });
    // A fatal assertion in a helper returns only from the helper; the calling test is marked as
    // failed but goes on.
    ASSERT_TRUE(done) << done.error().chain();
  }
  std::string one(const std::string& q) { return testing::one(*db_, q); }
  // An automation polling tracker.list_events, its actions a show_args
  // call per event. Its arguments are not empty: `call` generates
  // arguments for an empty object and prints them before the result.
  void add_automation(std::int64_t id, const std::string& state = "{}", int cap = 5,
                      const std::string& tool = "list_events", const json& args = {{"limit", 600}}) {
    const json trigger = {{"integration", "tracker"}, {"tool", tool}, {"args", args}};
    const json actions = json::array({{{"integration", "tracker"}, {"tool", "show_args"},
                                       {"args", {{"id", "{{trigger.id}}"}}}}});
    auto done = db_->with([&](db::Connection& c) {
      // next_run_at is not given and stays NULL, which a tick takes as due, so a new automation
      // runs on the first tick.
      return c.execute(
          "INSERT INTO automations (id, name, trigger_json, actions_json, state_json, max_events_per_run) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
          id, "auto-" + std::to_string(id), trigger.dump(), actions.dump(), state, std::int64_t{cap});
    });
    ASSERT_TRUE(done) << done.error().chain();
  }
  // The count returned is not the number of run rows: a seeding run gives 1, while a poll that
  // timed out gives 0 although its failure is recorded.
  Result<std::uint64_t> tick() { return automations::run_due(*db_, testing::orv_core_binary(), dir_.path()); }
  Result<std::uint64_t> by_hand(std::int64_t id) {
    // Naming the id runs that automation even when it is not yet due or has been paused; the cap
    // test and the breaker test depend on this.
    return automations::run_due(*db_, testing::orv_core_binary(), dir_.path(), id);
  }
  // The ids the show_args action received, in order.
  std::vector<std::string> fired() {
    std::vector<std::string> out;
    std::ifstream in(calls_);
    for (std::string line; std::getline(in, line);) {
      const json call = json::parse(line);
      // The polls go to the same server and are in the same log, so they are filtered out by tool
      // name.
      if (call["tool"] == "show_args") out.push_back(call["arguments"]["id"]);
    }
    return out;
  }
  json state(std::int64_t id) {
    return json::parse(one("SELECT state_json FROM automations WHERE id = " + std::to_string(id)));
  }
  std::string last_run(const std::string& column) {
    // SQL NULL is turned into the text NULL so that a missing value can be told from an empty
    // string. The highest id is the latest run.
    return one("SELECT COALESCE(CAST(" + column + " AS TEXT), 'NULL') FROM automation_runs ORDER BY id DESC LIMIT 1");
  }
  testing::EnvGuard env_;
  testing::ChatGatewayStandin gateway_;
  fs::path script_, calls_;
};

TEST_F(Automations, FirstPollSeedsFiveHundredIdsAndFiresNothing) {
  // Each script entry is a string that itself holds JSON, because the list tool answers with text;
  // hence the dump() inside the array.
  script(json::array({json{{"items", events("e", 0, 600)}}.dump()}));
  // The default state "{}" has no last_seen_ids, which is what makes this a first run: the ids are
  // remembered, but old events do not set off actions.
  add_automation(1);
  auto ran = tick();
  ASSERT_TRUE(ran) << ran.error().chain();
  EXPECT_EQ(*ran, 1u);
  EXPECT_EQ(last_run("error"), "first run — seeded 600 ids, no actions fired");
  EXPECT_EQ(last_run("events_matched"), "600");
  EXPECT_EQ(last_run("success"), "1");
  EXPECT_EQ(last_run("actions_result"), "NULL");
  // All 600 events are reported as matched, but the remembered ids stop at 500, taken from the
  // front of the list, so e0 is kept.
  EXPECT_EQ(state(1)["last_seen_ids"].size(), 500u);
  EXPECT_EQ(state(1)["last_seen_ids"][0], "e0");
  EXPECT_TRUE(fired().empty());
  // The second 1 is the comparison's result: the seeding run has moved next_run_at into the
  // future.
  EXPECT_EQ(one("SELECT run_count || ' ' || (next_run_at > datetime('now')) FROM automations"), "1 1");
}

TEST_F(Automations, CapDefersTheRestHoldsTheCursorAndTheNextRunFiresThem) {
  // Seen: old0 and old1; the tool lists them and eight new ones.
  json items = events("old", 0, 2);
  // The list is now old0, old1, n1 to n8. With two ids seen, eight events are new, and the cap of
  // 5 lets n1 to n5 fire and leaves three for later.
  for (auto& e : events("n", 1, 8)) items.push_back(e);
  script(json::array({json{{"items", items}, {"cursor", "tool-cursor"}}.dump()}));
  // Arguments that are no object give way to the cursor alone.
  add_automation(2, R"({"last_seen_ids":["old0","old1"],"cursor":"c1","foo":1})", 5, "list_events", "x");
  ASSERT_TRUE(tick());
  EXPECT_EQ(fired(), (std::vector<std::string>{"n1", "n2", "n3", "n4", "n5"}));
  EXPECT_EQ(last_run("error"), "3 event(s) deferred to the next run (cap 5)");
  EXPECT_EQ(last_run("success"), "1");
  EXPECT_EQ(last_run("events_matched"), "5");
  const json held = state(2);
  // While events are deferred the tool's own cursor is not taken, as it could lie past n6 to n8.
  // The cursor is built from the last event that fired, n5: its time, a bar and its rid r5.
  EXPECT_EQ(held["cursor"], "2025-01-01T00:00:05Z|r5");
  EXPECT_FALSE(held.contains("foo"));
  // Only fired ids are added, so 2 + 5 = 7. The deferred ids are left out and therefore count as
  // new on the next poll.
  EXPECT_EQ(held["last_seen_ids"], json({"old0", "old1", "n1", "n2", "n3", "n4", "n5"}));
  const json records = json::parse(last_run("actions_result"));
  // Five fired and three deferred events make eight records; index 5 is the first deferred one.
  ASSERT_EQ(records.size(), 8u);
  EXPECT_EQ(records[5]["deferred"], true);
  // The poll went out with the old cursor.
  std::ifstream in(calls_);
  // The poll comes before any action, so it is the log's first line.
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(json::parse(first)["arguments"], json({{"since_cursor", "c1"}}));

  // The tick has moved the next run into the future, so this one is started by hand. The same ten
  // events are listed, seven are already seen, and n6 to n8 fit under the cap. With nothing
  // deferred, the tool's cursor is stored at last.
  ASSERT_TRUE(by_hand(2));
  EXPECT_EQ(fired(), (std::vector<std::string>{"n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8"}));
  EXPECT_EQ(last_run("error"), "NULL");
  EXPECT_EQ(state(2)["cursor"], "tool-cursor");
}

TEST_F(Automations, BreakerTripsAtTheTenthFailureAndACompletedRunResolvesItsFinding) {
  script(json::array({json{{"items", events("e", 0, 1)}}.dump()}));
  // The trigger names no tool, so every run fails before it can poll, and each run by hand counts
  // towards the breaker.
  sql("INSERT INTO automations (id, name, trigger_json, post_to_chat) VALUES "
      "(3, 'Inbox', '{\"integration\":\"tracker\"}', 1)");
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(by_hand(3));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[automations] Inbox failed (9/10): trigger missing integration/tool\n"), std::string::npos)
      << err;
  // Nine failures are one short of the limit of 10, so the automation is still enabled and chat
  // has heard nothing.
  EXPECT_EQ(one("SELECT enabled FROM automations WHERE id = 3"), "1");
  EXPECT_TRUE(gateway_.requests("/chat/automation-emit").empty());

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(by_hand(3));
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[automations] Inbox auto-disabled after 10 consecutive failures (last error: trigger "
                     "missing integration/tool)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(one("SELECT enabled || ' ' || (auto_disabled_at IS NOT NULL) FROM automations WHERE id = 3"), "0 1");
  const auto posts = gateway_.requests("/chat/automation-emit");
  ASSERT_EQ(posts.size(), 1u);
  const json body = json::parse(posts[0].body);
  EXPECT_EQ(body["message"],
            "\u23f8 Paused \"Inbox\" after 10 failed runs. Last error: trigger missing integration/tool. "
            "Re-authorize **tracker** under Apps, then Resume it under Activity \u203a Automations.");
  EXPECT_EQ(body["conversationId"], "workbench:automation:3");
  EXPECT_EQ(body["system_only"], true);
  EXPECT_EQ(body["role"], "system");
  EXPECT_EQ(one("SELECT loop_name || '|' || subject || '|' || severity || '|' || state || '|' || title "
                "FROM loop_findings"),
            "automation-breaker|automation:3|warn|open|\"Inbox\" is paused after 10 failed runs");
  // The evidence is compared as text, so the order of its keys is part of what is checked.
  EXPECT_EQ(one("SELECT evidence_json FROM loop_findings"),
            R"({"automation_id":3,"breaker_limit":10,"consecutive_failures":10,"integration":"tracker",)"
            R"("last_error":"trigger missing integration/tool"})");

  // Fixed by hand and run by hand: the finding resolves, the automation stays paused.
  sql(R"(UPDATE automations SET trigger_json = '{"integration":"tracker","tool":"list_events","args":{"a":1}}' WHERE id = 3)");
  // The repaired trigger polls successfully for the first time. One completed run is enough to
  // clear the failure count and the last error and to resolve the finding.
  ASSERT_TRUE(by_hand(3));
  EXPECT_EQ(one("SELECT state || ' ' || resolution FROM loop_findings"), "resolved auto");
  EXPECT_EQ(one("SELECT enabled || ' ' || consecutive_failures || ' ' || COALESCE(last_error, 'NULL') "
                "FROM automations WHERE id = 3"),
            "0 0 NULL");
}

TEST_F(Automations, BreakerLimitOneTripsOnTheFirstFailureWithoutAChatPost) {
  env_.set("ORV_AUTOMATION_BREAKER_LIMIT", "1");
  // The trigger cannot be parsed at all, so no integration name can be read from it. post_to_chat
  // is left out, which is why no message goes to chat even though the breaker trips.
  sql("INSERT INTO automations (id, name, trigger_json) VALUES (4, 'Broken', 'not json')");
  ASSERT_TRUE(tick());
  EXPECT_EQ(one("SELECT enabled FROM automations WHERE id = 4"), "0");
  EXPECT_TRUE(gateway_.requests("/chat/automation-emit").empty());
  // In SQL, joining anything with NULL gives NULL, so "|1" shows that the integration is stored as
  // an empty string and not as a JSON null.
  EXPECT_EQ(one("SELECT json_extract(evidence_json, '$.integration') || '|' || "
                "json_extract(evidence_json, '$.breaker_limit') FROM loop_findings"),
            "|1");
  EXPECT_EQ(last_run("success") + " " + last_run("trigger_result"), "0 NULL");
}

// Whether any process of this machine has `needle` on its command line.
bool process_with(const std::string& needle) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST_F(Automations, HungTriggerEndsAtTheLimitLeavesNoProcessAndCounts) {
  env_.set("ORV_AUTOMATION_CALL_TIMEOUT_SECS", "2");
  script(json::array({"unused"}));
  // The state already holds an id, so this is not a seeding run.
  add_automation(5, R"({"last_seen_ids":["x"]})", 5, "never_answers");
  const auto t0 = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStderr();
  auto ran = tick();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ran);
  // The timed-out run is not in the tick's count, but it does raise consecutive_failures and write
  // a run row with the error.
  EXPECT_EQ(*ran, 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  EXPECT_EQ(one("SELECT consecutive_failures FROM automations WHERE id = 5"), "1");
  EXPECT_EQ(last_run("error"), "trigger tracker.never_answers failed: timed out after 2s");
  EXPECT_NE(err.find("failed (1/10): trigger tracker.never_answers failed: timed out after 2s"), std::string::npos)
      << err;
  bool left = true;
  // Looks up to 50 times with 100 ms after each look, about 5 s, to give the ended server time to
  // vanish.
  for (int i = 0; i < 50 && left; ++i, std::this_thread::sleep_for(100ms)) left = process_with(script_.string());
  EXPECT_FALSE(left);
}

TEST_F(Automations, RunByHandDuringATickFiresNothingTwice) {
  const std::string text = json{{"items", events("n", 1, 2)}}.dump();
  // The first poll waits 2 s before it answers and the second answers at once with the same two
  // events, so the run by hand is certain to arrive while the tick is still polling.
  script(json::array({json{{"sleep_ms", 2000}, {"then", text}}, text}));
  add_automation(6, R"({"last_seen_ids":["old"]})");
  std::thread worker([&] { ASSERT_TRUE(tick()); });
  // The tick holds the run lock while its poll sleeps.
  const auto lock = automations::run_lock_path(dir_.path(), 6);
  // Waits up to 200 times 10 ms for the tick to take the lock. Without this the run by hand might
  // go first and get the slow answer itself.
  for (int i = 0; i < 200 && !util::advisory_lock_held(lock); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(util::advisory_lock_held(lock));
  // This waits for the tick to release the lock and then works from the state the tick saved. n1
  // and n2 are seen by then, so it succeeds with 0 events matched, and both runs leave a row.
  auto now = automations::run_now(*db_, testing::orv_core_binary(), dir_.path(), 6);
  worker.join();
  ASSERT_TRUE(now) << now.error().chain();
  ASSERT_TRUE(now->has_value());
  EXPECT_EQ((**now)["success"], true);
  EXPECT_EQ((**now)["events_matched"], 0);
  EXPECT_EQ(fired(), (std::vector<std::string>{"n1", "n2"}));
  EXPECT_EQ(one("SELECT count(*) FROM automation_runs"), "2");
  // The directory of the lock files is open to its owner alone.
  EXPECT_EQ(fs::status(lock.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(Automations, TickPassesOverAHeldLockAndTheAutomationStaysDue) {
  add_automation(7);
  // A wait of 0 ms takes the lock at once or not at all; `held` keeps it for the length of the
  // tick.
  auto held = automations::take_run_lock(dir_.path(), 7, 0ms);
  ASSERT_TRUE(held);
  auto ran = tick();
  ASSERT_TRUE(ran);
  EXPECT_EQ(*ran, 0u);
  EXPECT_EQ(one("SELECT count(*) FROM automation_runs"), "0");
  // A skipped automation leaves no run row and its next_run_at is untouched, so the next tick
  // finds it due again.
  EXPECT_EQ(one("SELECT COALESCE(next_run_at, 'NULL') FROM automations WHERE id = 7"), "NULL");
}

TEST_F(Automations, RunNowOfAnUnknownIdAnswersNoneAndWritesNothing) {
  auto now = automations::run_now(*db_, testing::orv_core_binary(), dir_.path(), 404);
  ASSERT_TRUE(now);
  // An unknown id is not an error: the call succeeds with an empty optional. Callers have to check
  // both levels.
  EXPECT_FALSE(now->has_value());
  EXPECT_EQ(one("SELECT count(*) FROM automation_runs"), "0");
  // No lock file is left for an id that has no automation, so made-up ids do not fill the lock
  // directory.
  EXPECT_FALSE(fs::exists(automations::run_lock_path(dir_.path(), 404)));
}

}  // namespace
}  // namespace orv
