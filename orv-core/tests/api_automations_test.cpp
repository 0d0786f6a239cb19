// The automation routes of the running daemon's HTTP API: an automation
// created, run by hand (its trigger a real `call` child of orv-core
// reaching the fixture MCP server, whose list tool answers from a script
// file), read, changed, reset and deleted, and the answers around the routes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "db/core_path.h"
#include "db/database.h"
#include "db/servers.h"
#include "support/api_daemon.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::ApiDaemon;

// ORV_INTEROP_DIR is a macro set by the build and must be a string; the path is handed to node as
// the server's script.
const std::string kFixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";

// Each test gets its own folder, database and daemon, so ids and row counts start afresh. dir_ is
// declared first and so destroyed last, after the database handle and the daemon that use it.
class ApiAutomations : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script is an array of strings, each holding the JSON text of one answer, hence the inner
    // dump() calls. The stream is a temporary that closes at the end of its statement, so the file
    // is complete before any server reads it.
    const fs::path script = dir_.path() / "script.json";
    // The first poll lists two events, the second fails.
    std::ofstream(script) << json::array({json{{"items", {{{"id", "e0"}}, {{"id", "e1"}}}}}.dump(),
                                          json{{"fail", "quota exceeded"}}})
                                 .dump();
    auto opened = db::Database::new_(db::core_db_path(dir_.path()).string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
    // Registered before the daemon starts, under the name that the trigger's "integration" gives
    // below.
    auto added = db_->upsert_server(
        "tracker", db::MCPConnectionType::STDIO{"node", {kFixture, "--script", script.string()}}, std::nullopt);
    ASSERT_TRUE(added) << added.error().chain();
    daemon_ = std::make_unique<ApiDaemon>(dir_.path(), ApiDaemon::Env{});
    ASSERT_TRUE(daemon_->wait_listening()) << daemon_->stderr_text();
  }
  void TearDown() override { daemon_.reset(); }

  // Reads through the test's own database handle, so the checks see what the daemon stored and not
  // just what it answered. Values come back as text, hence comparisons with "0" and "1".
  std::string one(const std::string& sql) { return testing::one(*db_, sql); }

  testing::TempDir dir_;
  db::DatabasePtr db_;
  std::unique_ptr<ApiDaemon> daemon_;
};

// The steps build on one another: the script's first answer serves the first run and its second
// the next, so an added or moved run would shift which poll fails.
TEST_F(ApiAutomations, CreatedRunReadChangedResetAndDeleted) {
  ApiDaemon& d = *daemon_;
  // Created switched off, so the worker's scheduled pass leaves it alone.
  const auto created = d.post("/api/automations", json{{"name", "Inbox"},
                                                       {"trigger", {{"integration", "tracker"},
                                                                    {"tool", "list_events"},
                                                                    {"args", {{"limit", 10}}}}},
                                                       {"enabled", false},
                                                       {"interval_minutes", 30}});
  ASSERT_EQ(created.status, 200) << created.body;
  // The id is taken from the answer and used in all later paths and expected bodies. Those bodies
  // are compared as text, so their key order counts too.
  const std::int64_t id = created.json()["data"]["id"];
  EXPECT_EQ(created.body, R"({"data":{"id":)" + std::to_string(id) + R"(,"name":"Inbox"},"ok":true})");
  const std::string path = "/api/automations/" + std::to_string(id);

  // A run by hand of the disabled automation: the first poll seeds the ids.
  const auto ran = d.post(path + "/run");
  ASSERT_EQ(ran.status, 200) << ran.body << d.stderr_text();
  json data = ran.json()["data"];
  EXPECT_EQ(data["id"], id);
  EXPECT_EQ(data["ran"], true);
  EXPECT_EQ(data["queued"], false);
  EXPECT_EQ(data["note"], "Ran now.");
  EXPECT_EQ(data["run"]["success"], true) << ran.body;
  // Both events match, yet no action fires, because the first run just records which ids exist.
  // The "error" field carries that note although "success" is true.
  EXPECT_EQ(data["run"]["events_matched"], 2);
  EXPECT_EQ(data["run"]["error"], "first run — seeded 2 ids, no actions fired");
  // Ties the answer to the stored row: the run just made has the highest id.
  EXPECT_EQ(data["run"]["run_id"].get<std::int64_t>(), std::stoll(one("SELECT MAX(id) FROM automation_runs")));
  // The engine set the next run one interval on, not the day ahead of the claim.
  EXPECT_EQ(one("SELECT (julianday(next_run_at) - julianday('now')) * 24 * 60 BETWEEN 25 AND 31 FROM automations"),
            "1");

  auto got = d.get(path);
  ASSERT_EQ(got.status, 200) << got.body;
  json automation = got.json()["data"]["automation"];
  EXPECT_EQ(automation["last_events_matched"], 2);
  EXPECT_EQ(automation["run_count"], 1);
  // Two plain strings in braces make the array ["e0","e1"], not a key with its value, and the
  // order of the ids is compared as well.
  EXPECT_EQ(automation["state"]["last_seen_ids"], json({"e0", "e1"}));
  EXPECT_EQ(automation["enabled"], false);
  ASSERT_EQ(got.json()["data"]["runs"].size(), 1u);
  EXPECT_EQ(got.json()["data"]["runs"][0]["success"], true);

  // The second poll fails: still a run, recorded as failed.
  const auto failed = d.post(path + "/run");
  // The request itself succeeded, so the status stays 200 and the failure shows in the run's
  // "success" and "error".
  ASSERT_EQ(failed.status, 200) << failed.body;
  EXPECT_EQ(failed.json()["data"]["run"]["success"], false);
  // Looks for the fixture's words inside the text, leaving room for whatever is wrapped around
  // them.
  EXPECT_NE(failed.json()["data"]["run"]["error"].get<std::string>().find("quota exceeded"), std::string::npos)
      << failed.body;
  // One failure after one success gives 1; the patch below needs this non-zero count to show that
  // it is cleared.
  EXPECT_EQ(d.get(path).json()["data"]["automation"]["consecutive_failures"], 1);

  const auto patched = d.patch(path, json{{"enabled", true}, {"description", "mail"}});
  EXPECT_EQ(patched.body, R"({"data":{"id":)" + std::to_string(id) + R"(,"updated":1},"ok":true})");
  automation = d.get(path).json()["data"]["automation"];
  EXPECT_EQ(automation["enabled"], true);
  // The patch does not name this field, yet it falls from 1 to 0 when the automation is switched
  // on.
  EXPECT_EQ(automation["consecutive_failures"], 0);
  EXPECT_EQ(automation["description"], "mail");

  const auto reset = d.post(path + "/reset-state");
  EXPECT_EQ(reset.body, R"({"data":{"id":)" + std::to_string(id) + R"(,"reset":true},"ok":true})");
  automation = d.get(path).json()["data"]["automation"];
  // A reset state is an empty object, which differs from null in this comparison, while the last
  // error does become null.
  EXPECT_EQ(automation["state"], json::object());
  EXPECT_EQ(automation["last_error"], nullptr);

  const auto deleted = d.del(path);
  EXPECT_EQ(deleted.body, R"({"data":{"deleted":true,"id":)" + std::to_string(id) + R"(},"ok":true})");
  EXPECT_EQ(d.get(path).status, 404);
  // Two runs were recorded above, so a count of 0 shows that deleting the automation removed its
  // runs as well.
  EXPECT_EQ(one("SELECT COUNT(*) FROM automation_runs WHERE automation_id = " + std::to_string(id)), "0");
  EXPECT_EQ(d.get("/api/automations").body, R"({"data":{"automations":[],"count":0},"ok":true})");
}

TEST_F(ApiAutomations, AnswersAroundTheRoutes) {
  ApiDaemon& d = *daemon_;
  // No automation exists in this fresh database, so 401 instead of 404 shows that the token is
  // checked before the id is looked up.
  const auto anonymous = d.post("/api/automations/1/run", std::string(), {}, ApiDaemon::kNoToken);
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body, R"({"error":"unauthorized","ok":false})");

  // A well-formed id that names nothing gives 404, in contrast to the malformed ids below, which
  // give 400.
  const auto unknown = d.post("/api/automations/77/run");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"error":"automation not found","ok":false})");

  for (const char* method : {"GET", "PATCH", "DELETE"}) {
    // PATCH gets a valid empty object as its body, so the refusal can be put down to the id. The
    // std::string makes the comparison one of text and not of pointers.
    const auto letters = d.send(method, "/api/automations/abc", method == std::string("PATCH") ? "{}" : "");
    EXPECT_EQ(letters.status, 400) << method;
    EXPECT_TRUE(letters.body.starts_with("Invalid URL: ")) << method << " " << letters.body;
  }
  EXPECT_EQ(d.post("/api/automations/abc/run").status, 400);
  // The path is known but not for POST, so the answer is 405 and not 404.
  EXPECT_EQ(d.post("/api/automations/1").status, 405);
  // None of the refused requests above may leave a run behind.
  EXPECT_EQ(one("SELECT COUNT(*) FROM automation_runs"), "0");
}

}  // namespace
}  // namespace orv
