// The claim-and-start step over a real board.db: the ceiling, placeholder
// starts, the daily cap, gateway hand-offs against a loopback server, and
// start failures up to the give-up limit.
#include "board_dispatch/claim.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "board_dispatch/settings.h"
#include "support/gateway_standin.h"
#include "support/board_store.h"
#include "support/scoped_env.h"

namespace orv::board::dispatcher {
namespace {

using nlohmann::json;

// Runs claim_and_spawn() against a board store made for the test and then reads the outcome back
// from three places: the task, run and event rows, the tick report, and the captured stderr text.
// SetUp() clears the settings and points both backends at something that cannot answer, so a test
// has to set up whatever it wants to succeed. Tests that loop over a table call fresh_board() for
// each case, while environment settings carry over from one case to the next unless set again.
class ClaimAndSpawn : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing of the surrounding environment chooses for the test.
    for (const char* name : {"ORV_BOARD_REAL_SPAWN", "ORV_STACK", "ORV_BOARD_PLACEHOLDER_SPAWN",
                             "ORV_BOARD_MAX_SPAWNS_PER_DAY", "ORV_BOARD_BACKEND", "ORV_BOARD_WORKER_MODEL",
                             "ORV_BOARD_WRITE_TOKEN", "ORV_GATEWAY_SCHEDULER_SECRET", "ORV_BOARD_MAX_TOKENS",
                             "ORV_BOARD_MAX_TOOL_ROUNDS", "ORV_BOARD_GATEWAY_ACK_TIMEOUT", "GATEWAY_BASE_URL"})
      env_.set(name, nullptr);
    env_.set("ORV_GATEWAY_URL", "http://127.0.0.1:9");  // nothing listens there
    env_.set("CLAUDE_BIN", "/nonexistent/orv-claim-test/claude");
  }

  // A failed creation marks the test as failed but does not stop it; the helper then returns an
  // empty id.
  std::string add_task(const std::string& title, TaskStatus status = TaskStatus::Ready) {
    NewTask t;
    t.title = title;
    t.status = status;
    t.actor = "test";
    auto made = store_->db().create_task(t);
    EXPECT_TRUE(made) << made.error().chain();
    return made ? made->id : "";
  }
  // A task already running under someone else's claim.
  void add_running() {
    const std::string id = add_task("busy");
    // The claim alone makes the task count as running; no run is opened for it. The 900 seconds
    // keep it from lapsing during the test, and value_or(false) turns a store error into a failed
    // assertion.
    ASSERT_TRUE(store_->db().claim_task(id, "other", 900).value_or(false));
  }

  // Runs the step with stderr captured.
  Status run(DispatcherConfig cfg = {}) {
    ::testing::internal::CaptureStderr();
    // Both databases are null, so no write token is minted and the context gets no recall. The
    // step adds to report_, so a second run in the same test would build on the first one's
    // counts.
    Status s = claim_and_spawn(store_->db(), cfg, store_->dir(), nullptr, nullptr, report_);
    stderr_ = ::testing::internal::GetCapturedStderr();
    return s;
  }

  // A column holding SQL NULL is compared as the text "NULL" by the tests.
  std::string field(const std::string& id, const std::string& column) {
    return store_->one("SELECT " + column + " FROM tasks WHERE id = '" + id + "'");
  }
  // "kind payload" of the task's events after "created", oldest first.
  std::vector<std::string> events(const std::string& id) {
    return store_->texts("SELECT kind || ' ' || COALESCE(payload_json, '') FROM task_events WHERE task_id = '" + id +
                        "' AND kind <> 'created' ORDER BY id");
  }
  // Gives the newest event of that kind, or a null json value when there is none; a comparison
  // with json() therefore checks that no such event was written.
  json payload(const std::string& id, const std::string& kind) {
    auto rows = store_->texts("SELECT payload_json FROM task_events WHERE task_id = '" + id + "' AND kind = '" + kind +
                             "' ORDER BY id DESC LIMIT 1");
    return rows.empty() ? json() : json::parse(rows[0]);
  }
  std::string last_run(const std::string& id, const std::string& column) {
    return store_->one("SELECT " + column + " FROM task_runs WHERE task_id = '" + id +
                      "' ORDER BY attempt_no DESC LIMIT 1");
  }

  testing::EnvGuard env_;
  std::unique_ptr<testing::BoardStore> store_ = std::make_unique<testing::BoardStore>();
  // A new board for the next case of a table.
  void fresh_board() {
    store_ = std::make_unique<testing::BoardStore>();
    report_ = {};
  }
  TickReport report_;
  std::string stderr_;
};

TEST_F(ClaimAndSpawn, AtTheCeilingNothingIsClaimedAndTheReadyTasksAreNamed) {
  env_.set("ORV_BOARD_PLACEHOLDER_SPAWN", "1");
  // Three running tasks use up the default ceiling of 3, so the room is 0 and the ready tasks are
  // not even fetched. The two added next appear only in the warning's count.
  for (int i = 0; i < 3; ++i) add_running();
  const std::string a = add_task("a");
  add_task("b");
  ASSERT_TRUE(run());
  EXPECT_NE(stderr_.find("[board.dispatcher] concurrency ceiling reached (3 running \u2265 max_concurrent 3); "
                         "deferring claim+spawn this tick\n"),
            std::string::npos)
      << stderr_;
  EXPECT_NE(stderr_.find("[board::dispatcher] WARN: ready_count=2 but 0 spawned this tick\n"), std::string::npos)
      << stderr_;
  EXPECT_EQ(field(a, "status"), "ready");
  EXPECT_EQ(report_.spawned, 0u);
}

// The cases trace the limit: 1 running leaves room for 2, below the 5 per tick; 0 running leaves
// 3, cut to 1 by the tick limit; 2 running leave 1, but a tick limit of 0 allows none.
TEST_F(ClaimAndSpawn, PlaceholderStartsFillOnlyTheRoomLeft) {
  struct Case {
    int running;
    std::uint64_t per_tick;
    int claims;
  };
  // Room under the ceiling of 3, and the per-tick limit, whichever is less.
  for (const Case& c : {Case{1, 5, 2}, Case{0, 1, 1}, Case{2, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.running) + " running, " + std::to_string(c.per_tick) + " per tick");
    fresh_board();
    env_.set("ORV_BOARD_PLACEHOLDER_SPAWN", "1");
    env_.set("ORV_BOARD_MAX_SPAWNS_PER_DAY", "0");  // not consulted in placeholder mode
    for (int i = 0; i < c.running; ++i) add_running();
    std::vector<std::string> ready;
    // Four ready tasks exceed the room in every case, so the number of claims depends on the
    // limits and not on the supply.
    for (const char* t : {"one", "two", "three", "four"}) ready.push_back(add_task(t));
    DispatcherConfig cfg;
    cfg.max_parallel_per_tick = c.per_tick;
    ASSERT_TRUE(run(cfg));
    EXPECT_EQ(report_.spawned, static_cast<std::uint64_t>(c.claims));
    int claimed = 0;
    for (const std::string& id : ready) {
      if (field(id, "status") != "running") continue;
      ++claimed;
      const json claim = payload(id, "claimed");
      EXPECT_EQ(claim["model"], "sonnet");
      // The event must name the same lock and run as the task row, since claim() gives both to the
      // one attempt.
      EXPECT_EQ(claim["worker_id"], field(id, "claim_lock"));
      EXPECT_EQ(claim["run_id"], field(id, "current_run_id"));
      EXPECT_EQ(claim["workspace"], (store_->dir() / ".orv/board/workspaces" / id).string());
      // The run just opened is the context's one attempt.
      EXPECT_EQ(payload(id, "spawn_skipped"),
                json({{"context_attempts", 1}, {"context_handoffs", 0}, {"reason", "ORV_BOARD_REAL_SPAWN not set"}}));
      // A placeholder start leaves its run open.
      EXPECT_EQ(last_run(id, "ended_at"), "NULL");
    }
    EXPECT_EQ(claimed, c.claims);
    // Placeholder starts do not use up the daily allowance. The fallback of 99 makes an unreadable
    // counter fail the check instead of passing as 0.
    EXPECT_EQ(spawns_today(store_->db()).value_or(99), 0u);
    // The warning must appear exactly when nothing was claimed, which is the third case: four
    // tasks are ready and none is started.
    EXPECT_EQ(stderr_.find("WARN") == std::string::npos, c.claims > 0) << stderr_;
  }
}

TEST_F(ClaimAndSpawn, DailyCapFinishesTheRunThenBlocksTheTask) {
  struct Case {
    const char* cap;
    int already;
  };
  // Both cases sit right on the boundary, where today equals the cap: a cap of 0 blocks the very
  // first start, and a cap of 10 blocks the eleventh.
  for (const Case& c : {Case{"0", 0}, Case{"10", 10}}) {
    SCOPED_TRACE(c.cap);
    fresh_board();
    env_.set("ORV_BOARD_REAL_SPAWN", "1");
    env_.set("ORV_BOARD_MAX_SPAWNS_PER_DAY", c.cap);
    ASSERT_TRUE(store_->db().set_metadata(spawn_counter_key(), std::to_string(c.already)));
    const std::string id = add_task("capped");
    ASSERT_TRUE(run());
    EXPECT_EQ(field(id, "status"), "blocked");
    EXPECT_EQ(field(id, "claim_lock"), "NULL");
    EXPECT_EQ(field(id, "current_run_id"), "NULL");
    EXPECT_EQ(last_run(id, "outcome"), "blocked");
    EXPECT_EQ(payload(id, "blocked"),
              json({{"cap", std::stoi(c.cap)}, {"reason", "daily_spawn_cap_reached"}, {"today", c.already}}));
    EXPECT_NE(stderr_.find("[board.dispatcher] daily spawn cap " + std::string(c.cap) + " reached; blocked task " +
                           id + "\n"),
              std::string::npos)
        << stderr_;
    // A capped task is neither a start nor a start failure in the report.
    EXPECT_EQ(report_.spawned, 0u);
    EXPECT_EQ(report_.spawn_failed, 0u);
  }
}

TEST_F(ClaimAndSpawn, OneStartBelowTheCapGoesAhead) {
  env_.set("ORV_BOARD_REAL_SPAWN", "1");
  env_.set("ORV_BOARD_BACKEND", "claude-cli");  // without a program: a start failure, not the cap
  env_.set("ORV_BOARD_MAX_SPAWNS_PER_DAY", "10");
  // Nine earlier starts are one short of the cap. The failure at the "spawn_worker" stage shows
  // that the attempt got past the cap check, and the task returns to the queue instead of being
  // blocked.
  ASSERT_TRUE(store_->db().set_metadata(spawn_counter_key(), "9"));
  const std::string id = add_task("last of the day");
  ASSERT_TRUE(run());
  EXPECT_EQ(payload(id, "blocked"), json());
  EXPECT_EQ(payload(id, "spawn_failed")["stage"], "spawn_worker");
  EXPECT_EQ(field(id, "status"), "ready");
}

TEST_F(ClaimAndSpawn, GatewayAnswersDecideTheStart) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    bool accepted;
    std::string error;  // the spawn_failed error when not accepted
  };
  // An answer counts as accepted unless it says otherwise, so an empty object is enough. An error
  // text outweighs "accepted":true beside it, and a status such as 503 becomes an error that
  // carries the response body.
  const std::vector<Case> cases = {
      {"empty object", 200, "{}", true, ""},
      {"accepted", 200, R"({"accepted":true,"conversationId":"c"})", true, ""},
      {"accepted false", 200, R"({"accepted":false})", false, "gateway rejected task (accepted=false)"},
      {"error beside accepted", 200, R"({"accepted":true,"error":"queue full"})", false, "queue full"},
      {"server error", 503, "down", false, "gateway returned 503 Service Unavailable: down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_board();
    testing::GatewayStandin gw;
    gw.answer(c.status, c.body);
    env_.set("ORV_GATEWAY_URL", gw.base_url().c_str());
    env_.set("ORV_BOARD_REAL_SPAWN", "yes");
    env_.set("ORV_BOARD_BACKEND", "gateway");
    env_.set("ORV_GATEWAY_SCHEDULER_SECRET", "sched");
    // Only the token limit is set, so the request below shows one configured value, 1000, next to
    // the default of 20 tool rounds.
    env_.set("ORV_BOARD_MAX_TOKENS", "1000");
    const std::string id = add_task("handed over");
    ASSERT_TRUE(run());
    auto seen = gw.requests();
    ASSERT_EQ(seen.size(), 1u);
    const std::string run_id = last_run(id, "id");
    // The whole body is compared as text, so an added field or a different key order fails here.
    // It carries the two ids and the limits, and no write token.
    EXPECT_EQ(seen[0].body,
              R"({"taskId":")" + id + R"(","runId":")" + run_id + R"(","maxTokens":1000,"maxToolRounds":20})");
    EXPECT_EQ(seen[0].secret, "sched");
    EXPECT_NE(stderr_.find("[board.dispatcher] gateway dispatch: task=" + id + " run=" + run_id + "\n"),
              std::string::npos);
    if (c.accepted) {
      EXPECT_EQ(report_.spawned, 1u);
      EXPECT_EQ(field(id, "status"), "running");
      EXPECT_EQ(field(id, "current_run_id"), run_id);
      // A gateway start has no local process, so the pid stays unset although the task is running.
      EXPECT_EQ(field(id, "worker_pid"), "NULL");
      EXPECT_EQ(payload(id, "spawned"),
                json({{"backend", "gateway"}, {"context_attempts", 1}, {"context_handoffs", 0}, {"model", "sonnet"}}));
      EXPECT_EQ(spawns_today(store_->db()).value_or(0), 1u);
      EXPECT_NE(stderr_.find("[board.dispatcher] gateway accepted task=" + id + " run=" + run_id + "\n"),
                std::string::npos);
    } else {
      EXPECT_EQ(report_.spawn_failed, 1u);
      EXPECT_EQ(payload(id, "spawn_failed"), json({{"error", c.error}, {"stage", "gateway_dispatch"}}));
      EXPECT_NE(stderr_.find("[board.dispatcher] gateway dispatch failed for " + id + ": " + c.error + "\n"),
                std::string::npos)
          << stderr_;
      // Nothing is left stuck: the run is over, the claim gone, the task
      // queued again.
      EXPECT_EQ(last_run(id, "outcome"), "spawn_failed");
      EXPECT_EQ(last_run(id, "error"), c.error);
      EXPECT_EQ(field(id, "status"), "ready");
      EXPECT_EQ(field(id, "claim_lock"), "NULL");
      EXPECT_EQ(field(id, "consecutive_failures"), "1");
      // A refused hand-off uses up none of the daily allowance.
      EXPECT_EQ(spawns_today(store_->db()).value_or(99), 0u);
    }
  }
}

TEST_F(ClaimAndSpawn, LateGatewayAnswerIsAStartFailure) {
  testing::GatewayStandin gw;
  // The answer takes 3 seconds and the limit is 1, so the hand-off gives up first.
  gw.delay(std::chrono::seconds(3));
  env_.set("ORV_GATEWAY_URL", gw.base_url().c_str());
  env_.set("ORV_BOARD_REAL_SPAWN", "1");
  env_.set("ORV_BOARD_BACKEND", "gateway");
  env_.set("ORV_BOARD_GATEWAY_ACK_TIMEOUT", "1");
  const std::string id = add_task("slow gateway");
  ASSERT_TRUE(run());
  const json failed = payload(id, "spawn_failed");
  EXPECT_EQ(failed["stage"], "gateway_dispatch");
  // Only the beginning is compared, because the rest of the message comes from the failed request
  // itself.
  EXPECT_TRUE(failed["error"].get<std::string>().starts_with("gateway POST /chat/board-task failed: ")) << failed;
  EXPECT_EQ(field(id, "status"), "ready");
}

TEST_F(ClaimAndSpawn, TheFifthStartFailureGivesUp) {
  struct Case {
    const char* backend;
    std::string reason;
  };
  for (const Case& c : {Case{"claude-cli", "5 consecutive spawn_failed"},
                        Case{"gateway", "5 consecutive gateway spawn_failed"}}) {
    SCOPED_TRACE(c.backend);
    fresh_board();
    env_.set("ORV_BOARD_REAL_SPAWN", "1");
    env_.set("ORV_BOARD_BACKEND", c.backend);
    const std::string id = add_task("doomed");
    // Four earlier failures are written straight into the row, so the single start made here
    // brings the total to 5, the default limit. Both backends fail through the fixture's unusable
    // addresses, and only the wording of the reason differs.
    store_->exec("UPDATE tasks SET consecutive_failures = 4 WHERE id = '" + id + "'");
    ASSERT_TRUE(run());
    EXPECT_EQ(report_.spawn_failed, 1u);
    EXPECT_EQ(report_.gave_up, 1u);
    EXPECT_EQ(field(id, "status"), "blocked");
    EXPECT_EQ(field(id, "claim_lock"), "NULL");
    EXPECT_EQ(last_run(id, "outcome"), "spawn_failed");
    const auto evs = events(id);
    // Keeps the index just below within the list.
    ASSERT_GE(evs.size(), 3u);
    // One more event lies between the failure and the final "gave_up"; its kind is not checked
    // here.
    EXPECT_TRUE(evs[evs.size() - 3].starts_with("spawn_failed ")) << evs[evs.size() - 3];
    EXPECT_EQ(evs.back(), "gave_up " + json({{"reason", c.reason}}).dump());
  }
}

TEST_F(ClaimAndSpawn, LocalStartWithoutTheProgramFailsWithItsHints) {
  env_.set("ORV_BOARD_REAL_SPAWN", "1");
  env_.set("ORV_BOARD_BACKEND", "claude-cli");
  const std::string id = add_task("no program");
  ASSERT_TRUE(run());
  const json failed = payload(id, "spawn_failed");
  EXPECT_EQ(failed["stage"], "spawn_worker");
  const std::string error = failed["error"];
  // The message is checked at its start and its end, and the part in between is left out of the
  // comparison.
  EXPECT_TRUE(error.starts_with("Board dispatch requires the Claude CLI ('/nonexistent/orv-claim-test/claude' not "
                                "found).\n  \u2192 Install the Claude CLI at "))
      << error;
  EXPECT_TRUE(error.ends_with(" and sign in.\n"
                              "  \u2192 Set CLAUDE_BIN=/absolute/path/to/claude in .env if it's in a non-standard "
                              "location.\n"
                              "  \u2192 board dispatch is Claude-CLI-only in this release."))
      << error;
  EXPECT_EQ(field(id, "status"), "ready");
  EXPECT_EQ(report_.spawn_failed, 1u);
  // The failed task is already back in the queue when the step counts, so it is the one ready task
  // in the warning.
  EXPECT_NE(stderr_.find("WARN: ready_count=1 but 0 spawned this tick"), std::string::npos);
}

TEST_F(ClaimAndSpawn, WithoutACoreDatabaseTheEnvironmentTokenIsNotPassedOn) {
  // A program is there, so only the missing minted token stops the start.
  testing::TempDir bin;
  const auto program = bin.write("claude", "#!/bin/sh\nexit 0\n");
  // The script must be executable to pass as the program. With that hurdle gone, the start fails
  // because no token was minted, although the environment holds one.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  env_.set("CLAUDE_BIN", program.c_str());
  env_.set("ORV_BOARD_REAL_SPAWN", "1");
  env_.set("ORV_BOARD_BACKEND", "claude-cli");
  env_.set("ORV_BOARD_WRITE_TOKEN", "the-dispatchers-own");
  const std::string id = add_task("tokenless");
  ASSERT_TRUE(run());
  EXPECT_EQ(payload(id, "spawn_failed"),
            json({{"error", "spawn_worker: no write token for " + id}, {"stage", "spawn_worker"}}));
}

TEST_F(ClaimAndSpawn, UnsafeTaskIdFailsAtTheWorkspace) {
  // Placeholder mode does not skip the workspace stage, so the bad id is caught there and counted
  // as a start failure.
  env_.set("ORV_BOARD_PLACEHOLDER_SPAWN", "1");
  // The row is inserted directly because add_task() has no way to choose the id.
  store_->exec("INSERT INTO tasks (id, title, status) VALUES ('t_../../x', 'escape', 'ready')");
  ASSERT_TRUE(run());
  const json failed = payload("t_../../x", "spawn_failed");
  EXPECT_EQ(failed["stage"], "resolve_workspace");
  EXPECT_EQ(failed["error"], "unsafe task id: t_../../x");
  EXPECT_EQ(field("t_../../x", "consecutive_failures"), "1");
  EXPECT_FALSE(std::filesystem::exists(store_->dir() / ".orv/board/x"));
  EXPECT_EQ(report_.spawn_failed, 1u);
}

}  // namespace
}  // namespace orv::board::dispatcher
