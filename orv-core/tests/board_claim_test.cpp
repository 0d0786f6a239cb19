// `board dispatch` claiming and starting workers through the built orv-core:
// a Claude stand-in worker that closes its task with the token it was given,
// placeholder starts, the daily cap, the local backend without a program,
// the automatic choice of the gateway and the gateway's answers.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board_dispatch/settings.h"
#include "board_jwt/write_token.h"
#include "db/database.h"
#include "support/gateway_standin.h"
#include "support/board_project.h"
#include "support/claude_standin.h"

namespace orv::testing {
namespace {

using nlohmann::json;

constexpr const char* kTask = "t_0000e2e1";
constexpr const char* kOtherTask = "t_0000e2e2";
constexpr const char* kDispatcherToken = "the-dispatchers-own-token";

class BoardClaim : public ::testing::Test {
 protected:
  void SetUp() override { add_task(kTask); }

  void add_task(const std::string& id, const std::string& status = "ready") {
    project_.exec("INSERT INTO tasks (id, title, body, status) VALUES ('" + id + "', 'Write the notes', 'a body', '" +
                  status + "')");
  }
  RunResult dispatch(std::vector<std::pair<std::string, std::optional<std::string>>> env) {
    RunOptions o;
    o.env = std::move(env);
    return project_.board({"dispatch"}, o);
  }
  std::string field(const std::string& column, const std::string& id = kTask) {
    return project_.one("SELECT " + column + " FROM tasks WHERE id = '" + id + "'");
  }
  json payload(const std::string& kind, const std::string& id = kTask) {
    auto rows = project_.texts("SELECT payload_json FROM task_events WHERE task_id = '" + id + "' AND kind = '" +
                               kind + "' ORDER BY id DESC LIMIT 1");
    return rows.empty() ? json() : json::parse(rows[0]);
  }

  BoardProject project_;
};

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The claims of a token, read without checking its signature.
json token_claims(const std::string& token) {
  const auto first = token.find('.');
  const auto second = token.find('.', first + 1);
  if (first == std::string::npos || second == std::string::npos) return json();
  auto bytes = board::jwt::base64url_decode(token.substr(first + 1, second - first - 1));
  if (!bytes) return json();
  return json::parse(std::string(bytes->begin(), bytes->end()), nullptr, false);
}

std::string arg_after(const json& args, const std::string& flag) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == flag) return args[i + 1];
  return "";
}

TEST_F(BoardClaim, StandInWorkerClosesItsTaskWithItsOwnToken) {
  // The dispatcher mints tokens with the project's core database.
  ASSERT_TRUE(db::Database::new_((project_.dir() / "orv-core.db").string()));
  ClaudeStandin claude;
  claude.set_core(orv_core_binary());
  claude.plan({{"worker", claude::complete_twice("notes written")}});
  add_task(kOtherTask, "blocked");
  RunResult r = dispatch({{"ORV_BOARD_REAL_SPAWN", "1"},
                          {"ORV_BOARD_BACKEND", "claude-cli"},
                          {"CLAUDE_BIN", claude.program().string()},
                          {"ORV_BOARD_WRITE_TOKEN", kDispatcherToken},
                          {"ANTHROPIC_API_KEY", "sk-ant-not-for-workers"}});
  ASSERT_EQ(r.code, 0) << r.err;
  SCOPED_TRACE(r.err);
  EXPECT_NE(r.out.find("dispatch_tick :\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  spawned         = 1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  spawn_failed    = 0\n"), std::string::npos) << r.out;

  // Generous bounds: on a loaded machine the sanitized orv-core takes a
  // while to start, and the worker runs two of them.
  ASSERT_TRUE(claude.wait_records(1, "worker", std::chrono::seconds(60))) << payload("spawn_failed");
  const json rec = claude.records("worker")[0];
  const json& args = rec["args"];
  const json& env = rec["env"];
  const std::string run_id = payload("claimed")["run_id"];
  ASSERT_FALSE(run_id.empty());

  // Permission checks stay on; the board's own tools are allowed.
  EXPECT_EQ(arg_after(args, "--permission-mode"), "acceptEdits") << args;
  EXPECT_EQ(std::find(args.begin(), args.end(), "--dangerously-skip-permissions"), args.end()) << args;
  EXPECT_NE(arg_after(args, "--allowed-tools").find("mcp__orv-board"), std::string::npos) << args;
  EXPECT_EQ(arg_after(args, "--model"), "sonnet");
  // The worker's environment: its task, the file the dispatcher opened, a
  // token minted for it, and none of the dispatcher's secrets.
  EXPECT_EQ(env.value("ORV_BOARD_TASK", ""), kTask);
  EXPECT_EQ(std::filesystem::path(env.value("ORV_BOARD_DB", "")), project_.board_path());
  EXPECT_FALSE(env.contains("ANTHROPIC_API_KEY"));
  const std::string token = env.value("ORV_BOARD_WRITE_TOKEN", "");
  ASSERT_FALSE(token.empty());
  EXPECT_NE(token, kDispatcherToken);
  const json claims = token_claims(token);
  EXPECT_EQ(claims.value("task_id", ""), kTask) << claims;
  EXPECT_EQ(claims.value("run_id", ""), run_id) << claims;
  EXPECT_EQ(std::filesystem::path(rec.value("cwd", "")), project_.dir() / ".orv/board/workspaces" / kTask);

  EXPECT_EQ(project_.one("SELECT value FROM board_metadata WHERE key = '" + board::dispatcher::spawn_counter_key() + "'"),
            "1");
  const json spawned = payload("spawned");
  EXPECT_GT(spawned.value("pid", 0), 0);
  EXPECT_EQ(spawned["log_path"], (project_.dir() / ".orv/board/logs" / (std::string(kTask) + ".log")).string());

  // The stand-in's first `complete` closes the task, its second is refused.
  ASSERT_TRUE(wait_for([&] { return claude.verb_outcomes().size() >= 2; }, std::chrono::seconds(60)))
      << claude.verb_outcomes().size();
  const auto verbs = claude.verb_outcomes();
  EXPECT_EQ(verbs[0]["exit"], 0) << verbs[0];
  EXPECT_NE(verbs[1]["exit"], 0) << verbs[1];
  EXPECT_EQ(field("status"), "done");

  // The token writes for its own task only.
  RunOptions as_worker;
  as_worker.env = {{"ORV_BOARD_TASK", kOtherTask}, {"ORV_BOARD_WRITE_TOKEN", token}};
  RunResult elsewhere = project_.board({"comment", kOtherTask, "not mine"}, as_worker);
  EXPECT_EQ(elsewhere.code, 1) << elsewhere.out << elsewhere.err;
  EXPECT_EQ(project_.one(std::string("SELECT COUNT(*) FROM task_comments WHERE task_id = '") + kOtherTask + "'"),
            "0");
}

TEST_F(BoardClaim, PlaceholderModeClaimsWithoutStartingAnything) {
  ClaudeStandin claude;
  RunResult r = dispatch({{"ORV_BOARD_PLACEHOLDER_SPAWN", "1"}, {"CLAUDE_BIN", claude.program().string()}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("  spawned         = 1\n"), std::string::npos) << r.out;
  EXPECT_EQ(field("status"), "running");
  EXPECT_EQ(payload("spawn_skipped")["reason"], "ORV_BOARD_REAL_SPAWN not set");
  EXPECT_TRUE(claude.records().empty());
}

TEST_F(BoardClaim, DailyCapZeroBlocksTheClaimedTask) {
  ClaudeStandin claude;
  RunResult r = dispatch({{"ORV_BOARD_REAL_SPAWN", "1"},
                          {"ORV_BOARD_MAX_SPAWNS_PER_DAY", "0"},
                          {"CLAUDE_BIN", claude.program().string()}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find(std::string("[board.dispatcher] daily spawn cap 0 reached; blocked task ") + kTask),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("  spawned         = 0\n"), std::string::npos) << r.out;
  EXPECT_EQ(field("status"), "blocked");
  EXPECT_EQ(field("claim_lock"), "NULL");
  EXPECT_EQ(payload("blocked"), json({{"cap", 0}, {"reason", "daily_spawn_cap_reached"}, {"today", 0}}));
  EXPECT_TRUE(claude.records().empty());
}

TEST_F(BoardClaim, LocalBackendWithoutTheProgramEndsSpawnFailed) {
  RunResult r = dispatch({{"ORV_BOARD_REAL_SPAWN", "1"},
                          {"ORV_BOARD_BACKEND", "claude-cli"},
                          {"CLAUDE_BIN", "/nonexistent/orv-e2e/claude"}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("  spawn_failed    = 1\n"), std::string::npos) << r.out;
  const json failed = payload("spawn_failed");
  EXPECT_EQ(failed["stage"], "spawn_worker");
  const std::string error = failed["error"];
  EXPECT_TRUE(error.starts_with("Board dispatch requires the Claude CLI ('/nonexistent/orv-e2e/claude' not found).\n"
                                "  \u2192 Install the Claude CLI at "))
      << error;
  EXPECT_TRUE(error.ends_with(
      " and sign in.\n"
      "  \u2192 Set CLAUDE_BIN=/absolute/path/to/claude in .env if it's in a non-standard location.\n"
      "  \u2192 board dispatch is Claude-CLI-only in this release."))
      << error;
  EXPECT_EQ(field("status"), "ready");
  EXPECT_EQ(field("claim_lock"), "NULL");
  EXPECT_EQ(project_.one(std::string("SELECT outcome FROM task_runs WHERE task_id = '") + kTask + "'"),
            "spawn_failed");
}

TEST_F(BoardClaim, GatewayAnswersThroughTheVerb) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::chrono::milliseconds delay;
    const char* backend;  // nullptr: the automatic choice
    bool spawned;
  };
  const std::vector<Case> cases = {
      {"automatic, accepted", 200, "{}", std::chrono::milliseconds(0), nullptr, true},
      {"rejected", 200, R"({"accepted":false})", std::chrono::milliseconds(0), "gateway", false},
      {"late", 200, "{}", std::chrono::milliseconds(3000), "gateway", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardProject project;
    project.exec(std::string("INSERT INTO tasks (id, title, status) VALUES ('") + kTask + "', 'hand over', 'ready')");
    GatewayStandin gw;
    gw.answer(c.status, c.body);
    gw.delay(c.delay);
    RunOptions o;
    o.env = {{"ORV_BOARD_REAL_SPAWN", "1"},
             {"CLAUDE_BIN", "/nonexistent/orv-e2e/claude"},
             {"ORV_GATEWAY_URL", gw.base_url()},
             {"ORV_BOARD_GATEWAY_ACK_TIMEOUT", "1"},
             {"ORV_BOARD_BACKEND", c.backend ? std::optional<std::string>(c.backend) : std::nullopt}};
    const auto start = std::chrono::steady_clock::now();
    RunResult r = project.board({"dispatch"}, o);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(gw.requests().size(), 1u);
    EXPECT_EQ(gw.requests()[0].path, "/chat/board-task");
    if (!c.backend) {
      EXPECT_NE(r.err.find("[board.dispatcher] claude CLI not found (tried '/nonexistent/orv-e2e/claude'), using "
                           "gateway backend\n"),
                std::string::npos)
          << r.err;
    }
    const std::string status = project.one(std::string("SELECT status FROM tasks WHERE id = '") + kTask + "'");
    if (c.spawned) {
      EXPECT_NE(r.out.find("  spawned         = 1\n"), std::string::npos) << r.out;
      EXPECT_EQ(status, "running");
    } else {
      EXPECT_NE(r.out.find("  spawn_failed    = 1\n"), std::string::npos) << r.out;
      EXPECT_NE(r.err.find(std::string("[board.dispatcher] gateway dispatch failed for ") + kTask + ": "),
                std::string::npos)
          << r.err;
      EXPECT_EQ(status, "ready");
    }
  }
}

}  // namespace
}  // namespace orv::testing
