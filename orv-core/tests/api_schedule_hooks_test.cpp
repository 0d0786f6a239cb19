// The schedule and hook routes end to end: the real daemon in a temporary
// project, its API on a free port, the rows landing in the project's
// orv-core.db, and hooks shared with the `hook` commands of another process.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "support/api_daemon.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"

namespace orv::testing {
namespace {

using json = nlohmann::json;

// Drives the schedule and hook routes over HTTP and checks each change from a second side: the
// rows in the database file, or the output of the hook commands run as a separate process.
// GoogleTest builds a new fixture for each test, so each has its own daemon and tables, and ids or
// counts from one test do not reach the other. The daemon must be listening before the database is
// opened and the requests start. Within a test the steps build on each other: the id from the
// first reply names the row that later steps read, switch off or delete.
class ApiScheduleHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion leaves core_ null, and GoogleTest then skips the test body, so row() does
    // not dereference it.
    ASSERT_TRUE(daemon_.wait_listening()) << daemon_.stderr_text();
    core_ = open_core(daemon_.root() / "orv-core.db");
  }
  std::string row(const std::string& sql) { return one(*core_, sql); }
  RunResult orv(const std::vector<std::string>& args) { return run_orv(args, in_project(daemon_.root())); }

  ApiDaemon daemon_;
  db::DatabasePtr core_;
};

TEST_F(ApiScheduleHooks, ScheduleRoutes) {
  // nlohmann::json writes object keys in sorted order, so "error" stands before "ok" and whole
  // bodies can be compared as text.
  const std::string unauthorized = R"({"error":"unauthorized","ok":false})";
  EXPECT_EQ(daemon_.get("/api/schedule", {}, ApiDaemon::kNoToken).body, unauthorized);
  EXPECT_EQ(daemon_.post("/api/schedule", json{{"name", "x"}}, ApiDaemon::kNoToken).status, 401);

  // The timezone carries a space on each side; the stored row must hold it trimmed.
  const json task = {{"name", "nightly"},     {"schedule", "0 3 * * *"},     {"schedule_type", "cron"},
                     {"payload_type", "query"}, {"payload", "qo status"}, {"timezone", " Europe/London "}};
  const ApiReply added = daemon_.post("/api/schedule", task);
  ASSERT_EQ(added.status, 200) << added.body << daemon_.stderr_text();
  EXPECT_EQ(added.header("Content-Type"), "application/json");
  const auto id = added.json()["data"]["id"].get<std::int64_t>();
  EXPECT_EQ(added.body, json({{"data", {{"id", id}, {"name", "nightly"}}}, {"ok", true}}).dump());
  // In SQL a NULL operand makes the whole || result NULL, so one comparison covers the three
  // columns. The request sent no enabled field, yet the row must hold 1.
  EXPECT_EQ(row("SELECT timezone || '|' || payload_type || '|' || enabled FROM scheduled_tasks WHERE id = " +
                std::to_string(id)),
            "Europe/London|query|1");

  const ApiReply again = daemon_.post("/api/schedule", task);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, R"({"error":"task 'nightly' already exists","ok":false})");
  // The same task sent as text/plain gets 415 and not the 409 above, so the content type is judged
  // before the name.
  EXPECT_EQ(daemon_.post("/api/schedule", task.dump(), {{"Content-Type", "text/plain"}}).status, 415);

  const ApiReply listed = daemon_.get("/api/schedule");
  ASSERT_EQ(listed.status, 200) << listed.body;
  // The daemon keeps tasks of its own in the table; ours is the one with its id.
  const json data = listed.json()["data"];
  ASSERT_EQ(data["count"], data["tasks"].size()) << listed.body;
  // Stays null when no listed task has our id, and the is_object() check then stops the test
  // before the fields are read.
  json ours;
  for (const auto& t : data["tasks"])
    if (t["id"] == id) ours = t;
  ASSERT_TRUE(ours.is_object()) << listed.body;
  EXPECT_EQ(ours["name"], "nightly");
  EXPECT_EQ(ours["enabled"], true);
  // Checks the shape alone, UTC with milliseconds such as 2030-01-02T03:00:00.000Z, because the
  // value depends on the day of the run.
  EXPECT_TRUE(std::regex_match(ours["next_run_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
      << listed.body;

  const std::string path = "/api/schedule/" + std::to_string(id);
  EXPECT_EQ(daemon_.del(path).body, R"({"data":{"deleted":true,"id":)" + std::to_string(id) + R"(},"ok":true})");
  // The second delete of the same id finds no row and must say so.
  EXPECT_EQ(daemon_.del(path).body, R"({"error":"task not found","ok":false})");
  EXPECT_EQ(daemon_.del("/api/schedule/abc").status, 400);
  EXPECT_EQ(row("SELECT COUNT(*) FROM scheduled_tasks WHERE name = 'nightly'"), "0");
}

TEST_F(ApiScheduleHooks, HookRoutesShareTheTableWithTheHookCommands) {
  EXPECT_EQ(daemon_.get("/api/hooks", {}, ApiDaemon::kNoToken).status, 401);

  const ApiReply made = daemon_.post(
      "/api/hooks", json{{"name", "guard"},
                         {"event_name", "PreToolUse"},
                         {"hook_type", "command"},
                         {"hook_command", "echo guard"},
                         {"hook_config", {{"timeout", 5}, {"blocking", true}}}});
  ASSERT_EQ(made.status, 200) << made.body << daemon_.stderr_text();
  const auto id = made.json()["data"]["id"].get<std::int64_t>();
  const std::string path = "/api/hooks/" + std::to_string(id);

  // The timeout is a string where a number is needed. The hook must also not be stored, which the
  // count of 2 further down confirms.
  const ApiReply refused = daemon_.post("/api/hooks", json{{"name", "bad"},
                                                           {"event_name", "PreToolUse"},
                                                           {"hook_type", "command"},
                                                           {"hook_command", "x"},
                                                           {"hook_config", {{"timeout", "soon"}}}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_TRUE(refused.json().value("error", "").starts_with("Invalid config JSON: ")) << refused.body;

  // A hook the command line adds, in its own process, lists through the API.
  const RunResult added = orv({"hook", "add", "cli-made", "PostToolUse", "echo cli"});
  ASSERT_EQ(added.code, 0) << added.out << added.err;
  const ApiReply all = daemon_.get("/api/hooks");
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(all.json()["data"]["count"], 2) << all.body;
  EXPECT_EQ(all.json()["data"]["hooks"][0]["name"], "cli-made");  // PostToolUse sorts first
  const ApiReply pre = daemon_.get("/api/hooks?event=PreToolUse");
  ASSERT_EQ(pre.json()["data"]["count"], 1) << pre.body;
  EXPECT_EQ(pre.json()["data"]["hooks"][0]["hook_config"], (json{{"blocking", true}, {"timeout", 5}}));

  // Switched off through the API: the command line's table shows it off.
  const ApiReply off = daemon_.post(path + "/toggle", json{{"enabled", false}});
  EXPECT_EQ(off.body, R"({"data":{"enabled":false,"id":)" + std::to_string(id) + R"(},"ok":true})");
  const RunResult table = orv({"hook", "list", "--event", "PreToolUse"});
  ASSERT_EQ(table.code, 0) << table.err;
  EXPECT_NE(table.out.find("guard"), std::string::npos) << table.out;
  // The event filter leaves out cli-made, a PostToolUse hook, so the N has to come from guard's
  // row.
  EXPECT_NE(table.out.find(" N "), std::string::npos) << table.out;

  EXPECT_EQ(daemon_.get("/api/hooks/").status, 404);
  EXPECT_EQ(daemon_.del(path).status, 200);
  // Deleting a hook that is already gone still answers 200, unlike the schedule route, which
  // reports an error.
  EXPECT_EQ(daemon_.del(path).status, 200);
  EXPECT_EQ(row("SELECT group_concat(name) FROM hooks"), "cli-made");
}

}  // namespace
}  // namespace orv::testing
