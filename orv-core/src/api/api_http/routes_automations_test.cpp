// The automation routes called in this process on a real core file: the
// automation and run objects, the defaults of a create, the assignments of
// an update, delete and reset, a run by hand whose trigger fails before any
// tool call, and the answers of a failing database.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "api_http/automation_records.h"
#include "api_http/automations_requests.h"
#include "api_http/routes.h"
#include "db/database.h"
#include "support/api_route_call.h"
#include "support/core_project.h"
#include "support/sql_fixture.h"
#include "util/json_instances.h"

namespace orv::api_http {
namespace {

using json = nlohmann::json;
using Handler = ApiResponse (*)(const ApiState&, const ApiRequest&);
namespace r = routes::automations;

class AutomationRoutes : public testing::CoreProjectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreProjectTest::SetUp());
    env_.set("ORV_AUTOMATION_BREAKER_LIMIT", nullptr);
    exec("DELETE FROM automation_runs; DELETE FROM automations;");
    state_.core_db = db_;
    state_.root = dir_.path();
  }

  // The handler called with path parameter `id` (none when empty) and a JSON body.
  ApiResponse call(Handler handler, const std::string& id = {}, const std::string& body = {},
                   const std::string& content_type = "application/json") {
    testing::RouteCall call{.body = body};
    if (content_type.empty()) call.content_type.reset();
    else call.content_type = content_type;
    if (!id.empty()) call.params["id"] = id;
    return testing::call_route(call, [&](const ApiRequest& request) { return handler(state_, request); });
  }
  static json body_of(const ApiResponse& a) { return json::parse(a.body, nullptr, false); }

  void exec(const std::string& sql) { testing::exec(*db_, sql); }
  std::string one(const std::string& sql) { return testing::one(*db_, sql); }
  // A minimal automation row.
  void add(int id, const std::string& name = {}) {
    exec("INSERT INTO automations (id, name, trigger_json) VALUES (" + std::to_string(id) + ", '" +
         (name.empty() ? "a" + std::to_string(id) : name) + "', '{}')");
  }

  ApiState state_;
};

constexpr const char* kNotFound = R"({"error":"automation not found","ok":false})";

// --- the automation object and the run object ---

TEST_F(AutomationRoutes, AutomationObjectHasItsTwentyKeysSortedAndTheNewestRunsEventCount) {
  exec(R"(INSERT INTO automations (id, name, description, trigger_json, actions_json, notify_json, state_json,
            enabled, interval_minutes, last_run_at, next_run_at, last_error, run_count, post_to_chat, created_at,
            updated_at, consecutive_failures, auto_disabled_at, max_events_per_run)
          VALUES (7, 'Inbox', 'mail', '{ "tool" : "list",  "integration": "mail" }', '[{"z":1,"a":2}]',
            '{"chat": true}', '{"last_seen_ids":["e1"]}', 1, 30, '2026-01-01T10:00:00.000Z',
            '2026-01-01 10:30:00', 'boom', 4, 0, '2025-12-31 09:00:00', '2026-01-01 10:00:01', 2,
            '2026-01-01 11:00:00', 9))");
  // The run with the higher id counts, though the other one started later.
  exec("INSERT INTO automation_runs (id, automation_id, started_at, events_matched, success) VALUES "
       "(1, 7, '2026-01-02', 11, 1), (2, 7, '2026-01-01', 3, 0)");
  const auto listed = call(r::list);
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body,
            R"({"data":{"automations":[{"actions":[{"a":2,"z":1}],"auto_disabled_at":"2026-01-01 11:00:00",)"
            R"("consecutive_failures":2,"created_at":"2025-12-31 09:00:00","description":"mail","enabled":true,)"
            R"("id":7,"interval_minutes":30,"last_error":"boom","last_events_matched":3,)"
            R"("last_run_at":"2026-01-01T10:00:00.000Z","max_events_per_run":9,"name":"Inbox",)"
            R"("next_run_at":"2026-01-01 10:30:00","notify":{"chat":true},"post_to_chat":false,"run_count":4,)"
            R"("state":{"last_seen_ids":["e1"]},"trigger":{"integration":"mail","tool":"list"},)"
            R"("updated_at":"2026-01-01 10:00:01"}],"count":1},"ok":true})");
  EXPECT_EQ(body_of(listed)["data"]["automations"][0].size(), 20u);
}

TEST_F(AutomationRoutes, ColumnsReadAsTheObjectsValues) {
  const std::string deep128 = std::string(128, '[') + std::string(128, ']');
  const std::string deep129 = std::string(129, '[') + std::string(129, ']');
  struct Case {
    std::string set;  // the assignment of an UPDATE on a minimal row
    std::string key;
    json expected;
  };
  const std::vector<Case> cases = {
      {"actions_json = 'not json'", "actions", json::array()},
      {"actions_json = 'null'", "actions", nullptr},
      {"actions_json = ' [1, 2] '", "actions", {1, 2}},
      {"state_json = NULL", "state", json::object()},
      {"state_json = ''", "state", json::object()},
      {"state_json = 'null'", "state", nullptr},
      {"trigger_json = 'not json'", "trigger", nullptr},
      {"trigger_json = '{\"a\":1} x'", "trigger", nullptr},
      {"trigger_json = '\"text\"'", "trigger", "text"},
      {"trigger_json = '{ \"b\" : 1, \"a\" : [ {\"d\":0, \"c\":1} ] }'", "trigger", json::parse(R"({"a":[{"c":1,"d":0}],"b":1})")},
      {"notify_json = NULL", "notify", nullptr},
      {"notify_json = 'null'", "notify", nullptr},
      {"notify_json = '" + deep128 + "'", "notify", json::parse(deep128)},
      {"notify_json = '" + deep129 + "'", "notify", nullptr},
      {"consecutive_failures = NULL", "consecutive_failures", 0},
      {"max_events_per_run = NULL", "max_events_per_run", 5},
      {"enabled = 2", "enabled", true},
      {"enabled = 0", "enabled", false},
      {"enabled = -2147483648", "enabled", true},
      {"post_to_chat = 0", "post_to_chat", false},
      {"post_to_chat = 1", "post_to_chat", true},
      {"description = NULL", "description", nullptr},
      {"updated_at = NULL", "updated_at", nullptr},
      {"run_count = 9223372036854775807", "run_count", std::int64_t{9223372036854775807}},
      {"id = id", "last_events_matched", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    exec("DELETE FROM automations");
    add(1);
    exec("UPDATE automations SET " + c.set);
    const auto a = call(r::list);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(body_of(a)["data"]["automations"][0][c.key], c.expected) << a.body;
  }
}

TEST_F(AutomationRoutes, AColumnThatFailsToReadFailsTheListingAndTheRowsRead) {
  struct Case {
    std::string set;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"created_at = NULL", "Invalid column type Null at index: 14, name: created_at"},
      {"interval_minutes = NULL", "Invalid column type Null at index: 8, name: interval_minutes"},
      {"run_count = NULL", "Invalid column type Null at index: 12, name: run_count"},
      {"enabled = NULL", "Invalid column type Null at index: 7, name: enabled"},
      {"post_to_chat = NULL", "Invalid column type Null at index: 13, name: post_to_chat"},
      {"post_to_chat = 'yes'", "Invalid column type Text at index: 13, name: post_to_chat"},
      {"enabled = 2147483648", "Integer 2147483648 out of range at index 7"},
      {"post_to_chat = -2147483649", "Integer -2147483649 out of range at index 13"},
      {"name = X'41'", "Invalid column type Blob at index: 1, name: name"},
      {"trigger_json = X'7B7D'", "Invalid column type Blob at index: 3, name: trigger_json"},
      {"max_events_per_run = 2.5", "Invalid column type Real at index: 18, name: max_events_per_run"},
      {"last_error = CAST(X'C328' AS TEXT)", "Invalid UTF-8 text at index: 11, name: last_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    exec("DELETE FROM automations");
    add(1);
    add(2);
    exec("UPDATE automations SET " + c.set + " WHERE id = 1");
    const json expected = {{"error", c.error}, {"ok", false}};
    const auto listed = call(r::list);
    EXPECT_EQ(listed.status, 500);
    EXPECT_EQ(body_of(listed), expected);
    const auto bad = call(r::get, "1");
    EXPECT_EQ(bad.status, 500);
    EXPECT_EQ(body_of(bad), expected);
    EXPECT_EQ(call(r::get, "2").status, 200);
  }
}

TEST_F(AutomationRoutes, RunObjectsAndTheirReadFailures) {
  add(1);
  exec(R"(INSERT INTO automation_runs (id, automation_id, started_at, finished_at, trigger_result, actions_result,
            events_matched, success, error)
          VALUES (5, 1, 'b', 'c', '{"y":1, "x":2}', 'not json', 2, 1, NULL),
                 (6, 1, 'a', NULL, NULL, 'null', 0, 0, 'failed'))");
  const auto a = call(r::get, "1");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(body_of(a)["data"]["runs"], json::parse(R"([
      {"actions_result":null,"error":null,"events_matched":2,"finished_at":"c","id":5,"started_at":"b",
       "success":true,"trigger_result":{"x":2,"y":1}},
      {"actions_result":null,"error":"failed","events_matched":0,"finished_at":null,"id":6,"started_at":"a",
       "success":false,"trigger_result":null}])"));
  EXPECT_EQ(body_of(a)["data"]["automation"]["id"], 1);

  struct Case {
    std::string set;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"started_at = NULL", "Invalid column type Null at index: 1, name: started_at"},
      {"events_matched = NULL", "Invalid column type Null at index: 5, name: events_matched"},
      {"success = 4294967296", "Integer 4294967296 out of range at index 6"},
      {"actions_result = X'00'", "Invalid column type Blob at index: 4, name: actions_result"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    exec("UPDATE automation_runs SET " + c.set + " WHERE id = 6");
    const auto failed = call(r::get, "1");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(body_of(failed), (json{{"error", c.error}, {"ok", false}}));
    exec("UPDATE automation_runs SET started_at = 'a', events_matched = 0, success = 0, actions_result = NULL "
         "WHERE id = 6");
  }
}

// --- list and get ---

TEST_F(AutomationRoutes, ListingIsEveryAutomationHighestIdFirst) {
  EXPECT_EQ(call(r::list).body, R"({"data":{"automations":[],"count":0},"ok":true})");
  add(2);
  add(10);
  add(5);
  const json data = body_of(call(r::list))["data"];
  EXPECT_EQ(data["count"], 3);
  std::vector<int> ids;
  for (const auto& a : data["automations"]) ids.push_back(a["id"]);
  EXPECT_EQ(ids, (std::vector<int>{10, 5, 2}));
}

TEST_F(AutomationRoutes, GetShowsTheFiftyRunsThatStartedLast) {
  add(1);
  add(2);
  EXPECT_EQ(body_of(call(r::get, "2"))["data"]["runs"], json::array());
  // Started-at texts that sort differently from the run ids.
  for (int i = 0; i < 60; ++i)
    exec("INSERT INTO automation_runs (automation_id, started_at, events_matched, success) VALUES (1, '2026-01-01 " +
         std::to_string(10 + (i * 7) % 60) + "', 0, 1)");
  const json runs = body_of(call(r::get, "1"))["data"]["runs"];
  ASSERT_EQ(runs.size(), 50u);
  EXPECT_EQ(runs[0]["started_at"], "2026-01-01 69");
  EXPECT_EQ(runs[49]["started_at"], "2026-01-01 20");
  for (std::size_t i = 1; i < runs.size(); ++i)
    EXPECT_GT(runs[i - 1]["started_at"].get<std::string>(), runs[i]["started_at"].get<std::string>());
}

TEST_F(AutomationRoutes, AnIdWithoutAnAutomationIsNotFound) {
  add(1);
  add(2);
  ASSERT_EQ(call(r::delete_, "2").status, 200);
  for (const std::string id : {"0", "-1", "2", "99"}) {
    SCOPED_TRACE(id);
    for (Handler h : {r::get, r::delete_, r::reset_state, r::run}) {
      const auto a = call(h, id);
      EXPECT_EQ(a.status, 404);
      EXPECT_EQ(a.body, kNotFound);
    }
    // The update changes nothing and says so.
    const auto u = call(r::update, id, "{}");
    EXPECT_EQ(u.status, 200);
    EXPECT_EQ(body_of(u), (json{{"data", {{"id", std::stoll(id)}, {"updated", 0}}}, {"ok", true}}));
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM automation_runs"), "0");
  EXPECT_EQ(one("SELECT COALESCE(next_run_at, 'NULL') || ' ' || COALESCE(updated_at, 'NULL') FROM automations"),
            "NULL NULL");
}

TEST_F(AutomationRoutes, APathIdThatIsNoSigned64BitIntegerIsRefusedBeforeTheDatabase) {
  exec("DROP TABLE automation_runs; DROP TABLE automations");
  for (const std::string id : {"abc", "1.5", "9223372036854775808", "1e3"}) {
    SCOPED_TRACE(id);
    for (Handler h : {r::get, r::update, r::delete_, r::reset_state, r::run}) {
      const auto a = call(h, id, "{}");
      EXPECT_EQ(a.status, 400);
      EXPECT_TRUE(a.body.starts_with("Invalid URL: ")) << a.body;
    }
  }
}

// --- delete and reset ---

TEST_F(AutomationRoutes, DeleteTakesTheAutomationsRunsWithItEvenWithForeignKeysOff) {
  for (const bool foreign_keys : {true, false}) {
    SCOPED_TRACE(foreign_keys);
    exec("DELETE FROM automation_runs; DELETE FROM automations");
    state_.core_db = testing::open_core(dir_.path() / "orv-core.db", foreign_keys);
    EXPECT_EQ(testing::one(*state_.core_db, "PRAGMA foreign_keys"), foreign_keys ? "1" : "0");
    add(1);
    add(2);
    exec("INSERT INTO automation_runs (automation_id, events_matched, success) VALUES (1, 0, 1), (1, 1, 1), (2, 0, 0)");
    const auto a = call(r::delete_, "1");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, R"({"data":{"deleted":true,"id":1},"ok":true})");
    EXPECT_EQ(one("SELECT COUNT(*) FROM automation_runs WHERE automation_id = 1"), "0");
    EXPECT_EQ(one("SELECT COUNT(*) FROM automation_runs WHERE automation_id = 2"), "1");
    EXPECT_EQ(one("SELECT group_concat(id) FROM automations"), "2");
    EXPECT_EQ(call(r::delete_, "1").body, kNotFound);
  }
}

TEST_F(AutomationRoutes, ResetClearsOnlyTheStateAndTheLastError) {
  exec(R"(INSERT INTO automations (id, name, trigger_json, state_json, last_error, enabled, consecutive_failures,
            auto_disabled_at, last_run_at, next_run_at, run_count, updated_at)
          VALUES (3, 'x', '{}', '{"last_seen_ids":["a"]}', 'boom', 0, 10, '2026-01-01 00:00:00', 'l', 'n', 4, 'u'))");
  exec("INSERT INTO automation_runs (automation_id, events_matched, success) VALUES (3, 0, 0)");
  const std::string kept =
      "SELECT enabled || '|' || consecutive_failures || '|' || auto_disabled_at || '|' || last_run_at || '|' || "
      "next_run_at || '|' || run_count || '|' || updated_at || '|' || (SELECT COUNT(*) FROM automation_runs) "
      "FROM automations";
  const std::string before = one(kept);
  const auto a = call(r::reset_state, "3", "not even json", "");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"data":{"id":3,"reset":true},"ok":true})");
  EXPECT_EQ(one(kept), before);
  EXPECT_EQ(one("SELECT state_json || '|' || COALESCE(last_error, 'NULL') FROM automations"), "{}|NULL");
  const json got = body_of(call(r::get, "3"))["data"]["automation"];
  EXPECT_EQ(got["state"], json::object());
  EXPECT_EQ(got["last_error"], nullptr);
  EXPECT_EQ(got["enabled"], false);
}

// --- create ---

TEST_F(AutomationRoutes, CreateWithNameAndTriggerStoresTheDefaults) {
  const auto a = call(r::create, {}, R"({"name":"Inbox","trigger":{"tool":"t"},"extra":[1]})");
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string id = one("SELECT id FROM automations");
  EXPECT_EQ(a.body, R"({"data":{"id":)" + id + R"(,"name":"Inbox"},"ok":true})");
  EXPECT_EQ(one("SELECT enabled || '|' || interval_minutes || '|' || post_to_chat || '|' || max_events_per_run || "
                "'|' || run_count || '|' || quote(notify_json) || '|' || quote(description) || '|' || actions_json || "
                "'|' || trigger_json || '|' || state_json || '|' || consecutive_failures || '|' || "
                "quote(next_run_at) || '|' || quote(last_run_at) || '|' || quote(updated_at) || '|' || "
                "quote(auto_disabled_at) || '|' || quote(last_error) FROM automations"),
            R"(1|15|0|5|0|NULL|NULL|null|{"tool":"t"}|{}|0|NULL|NULL|NULL|NULL|NULL)");
  EXPECT_TRUE(std::regex_match(one("SELECT created_at FROM automations"),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  EXPECT_EQ(body_of(call(r::get, id))["data"]["automation"]["actions"], nullptr);
}

TEST_F(AutomationRoutes, CreateStoresWhatTheBodyGives) {
  struct Case {
    std::string body;  // the keys after "name"
    std::string column;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {R"("trigger":{},"max_events_per_run":0)", "max_events_per_run", "5"},
      {R"("trigger":{},"max_events_per_run":-3)", "max_events_per_run", "5"},
      {R"("trigger":{},"max_events_per_run":1)", "max_events_per_run", "1"},
      {R"("trigger":{},"max_events_per_run":null)", "max_events_per_run", "5"},
      {R"("trigger":{},"interval_minutes":0)", "interval_minutes", "0"},
      {R"("trigger":{},"interval_minutes":-7)", "interval_minutes", "-7"},
      {R"("trigger":{},"interval_minutes":null)", "interval_minutes", "15"},
      {R"("trigger":null)", "trigger_json", "null"},
      {R"("trigger":{ "z" : [ 1, {"b":"\u00e9", "a":null} ],  "a": "x\"y" })", "trigger_json",
       R"({"a":"x\"y","z":[1,{"a":null,"b":"é"}]})"},
      {R"("trigger":"t","actions":[{"tool":"a"}])", "actions_json", R"([{"tool":"a"}])"},
      {R"("trigger":"t","actions":null)", "actions_json", "null"},
      {R"("trigger":"t","notify":{"b":1,"a":false})", "notify_json", R"({"a":false,"b":1})"},
      {R"("trigger":"t","notify":null)", "quote(notify_json)", "NULL"},
      {R"("trigger":"t","description":"d")", "description", "d"},
      {R"("trigger":"t","description":null)", "quote(description)", "NULL"},
      {R"("trigger":"t","enabled":false)", "enabled", "0"},
      {R"("trigger":"t","post_to_chat":true)", "post_to_chat", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    exec("DELETE FROM automations");
    const auto a = call(r::create, {}, R"({"name":"n",)" + c.body + "}");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(one("SELECT " + c.column + " FROM automations"), c.stored);
  }
  // The array form: all nine values in key order.
  exec("DELETE FROM automations");
  const auto a = call(r::create, {}, R"(["arr", "d", {"t":1}, [], null, 20, false, true, 2])");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(one("SELECT name || '|' || description || '|' || trigger_json || '|' || actions_json || '|' || "
                "quote(notify_json) || '|' || interval_minutes || '|' || enabled || '|' || post_to_chat || '|' || "
                "max_events_per_run FROM automations"),
            R"(arr|d|{"t":1}|[]|NULL|20|0|1|2)");
}

TEST_F(AutomationRoutes, CreateRefusesABodyThatDoesNotFit) {
  struct Case {
    std::string body;
    std::string content_type;
    int status;
    std::string starts;
  };
  const std::string misfit = "Failed to deserialize the JSON body into the target type: ";
  const std::string broken = "Failed to parse the request body as JSON: ";
  const std::vector<Case> cases = {
      {R"({"trigger":{}})", "application/json", 422, misfit + "missing field `name`"},
      {R"({"name":"n"})", "application/json", 422, misfit + "missing field `trigger`"},
      {R"({"name":"n","trigger":1,"name":"m"})", "application/json", 422, misfit + "duplicate field `name`"},
      {R"({"name":"n","trigger":1,"enabled":true,"enabled":false})", "application/json", 422,
       misfit + "duplicate field `enabled`"},
      {R"({"name":"n","trigger":1,"interval_minutes":1.5})", "application/json", 422, misfit + "invalid type"},
      {R"({"name":"n","trigger":1,"interval_minutes":9223372036854775808})", "application/json", 422,
       misfit + "invalid value"},
      {R"({"name":"n","trigger":1,"enabled":"yes"})", "application/json", 422, misfit + "invalid type"},
      {R"({"name":5,"trigger":1})", "application/json", 422, misfit + "invalid type"},
      {R"({"name":null,"trigger":1})", "application/json", 422, misfit + "invalid type"},
      {R"("n")", "application/json", 422, misfit + "invalid type"},
      {R"(["n", null, 1, null, null, null, null, null])", "application/json", 422,
       misfit + "invalid length 8, expected struct CreateRequest with 9 elements"},
      {R"(["n", null, 1, null, null, null, null, null, null, null])", "application/json", 400,
       broken + "trailing characters"},
      {R"({"name":"n",)", "application/json", 400, broken},
      {R"({"name":"n","trigger":1})", "", 415, "Expected request with `Content-Type: application/json`"},
      {R"({"name":"n","trigger":1})", "text/plain", 415, "Expected request with `Content-Type: application/json`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + " / " + c.content_type);
    const auto a = call(r::create, {}, c.body, c.content_type);
    EXPECT_EQ(a.status, c.status);
    EXPECT_TRUE(a.body.starts_with(c.starts)) << a.body;
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM automations"), "0");
}

TEST_F(AutomationRoutes, CreateOfANameInUseIsTheDatabasesError) {
  add(1, "Inbox");
  const auto a = call(r::create, {}, R"({"name":"Inbox","trigger":{}})");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, R"({"error":"UNIQUE constraint failed: automations.name","ok":false})");
  EXPECT_EQ(one("SELECT COUNT(*) || ' ' || trigger_json FROM automations"), "1 {}");
}

// --- update ---

TEST_F(AutomationRoutes, UpdateAssignsThePresentKeysInKeyOrder) {
  struct Case {
    std::string body;
    std::string sql;  // after "UPDATE automations SET "
    std::vector<routes::automations::SqlValue> values;  // after the time
  };
  using V = std::vector<routes::automations::SqlValue>;
  const std::vector<Case> cases = {
      {"{}", "updated_at = ?1 WHERE id = ?2", V{std::int64_t{4}}},
      {R"({"description":null,"notify":null,"trigger":null,"actions":null,"name":null})",
       "updated_at = ?1 WHERE id = ?2", V{std::int64_t{4}}},
      {R"({"enabled":true,"interval_minutes":30})",
       "updated_at = ?1, interval_minutes = ?2, enabled = ?3, consecutive_failures = 0, auto_disabled_at = NULL "
       "WHERE id = ?4",
       V{std::int64_t{30}, std::int64_t{1}, std::int64_t{4}}},
      {R"({"enabled":false})", "updated_at = ?1, enabled = ?2 WHERE id = ?3", V{std::int64_t{0}, std::int64_t{4}}},
      {R"({"max_events_per_run":0})", "updated_at = ?1 WHERE id = ?2", V{std::int64_t{4}}},
      {R"({"max_events_per_run":-1})", "updated_at = ?1 WHERE id = ?2", V{std::int64_t{4}}},
      {R"({"max_events_per_run":1})", "updated_at = ?1, max_events_per_run = ?2 WHERE id = ?3",
       V{std::int64_t{1}, std::int64_t{4}}},
      {R"({"post_to_chat":true,"max_events_per_run":3,"notify":{"b":2,"a":1},"actions":[],"trigger":"t",)"
       R"("description":"d","name":"n","interval_minutes":-5,"enabled":true})",
       "updated_at = ?1, name = ?2, description = ?3, trigger_json = ?4, actions_json = ?5, notify_json = ?6, "
       "interval_minutes = ?7, enabled = ?8, consecutive_failures = 0, auto_disabled_at = NULL, post_to_chat = ?9, "
       "max_events_per_run = ?10 WHERE id = ?11",
       V{"n", "d", R"("t")", "[]", R"({"a":1,"b":2})", std::int64_t{-5}, std::int64_t{1}, std::int64_t{1},
         std::int64_t{3}, std::int64_t{4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto body = config::json_record::from_text<UpdateRequest>(c.body);
    ASSERT_TRUE(body);
    const auto st = routes::automations::update_statement(*body, "T", 4);
    EXPECT_EQ(st.sql, "UPDATE automations SET " + c.sql);
    V expected{std::string("T")};
    expected.insert(expected.end(), c.values.begin(), c.values.end());
    EXPECT_EQ(st.values, expected);
  }
}

TEST_F(AutomationRoutes, UpdateChangesTheNamedColumnsOfTheRow) {
  const std::string columns =
      "SELECT name || '|' || quote(description) || '|' || trigger_json || '|' || actions_json || '|' || "
      "quote(notify_json) || '|' || interval_minutes || '|' || enabled || '|' || post_to_chat || '|' || "
      "max_events_per_run || '|' || consecutive_failures || '|' || quote(auto_disabled_at) FROM automations";
  struct Case {
    std::string body;
    std::string row;
  };
  const std::vector<Case> cases = {
      {"{}", "old|'od'|{}|[]|'{}'|15|0|0|5|10|'t'"},
      {R"({"name":"new"})", "new|'od'|{}|[]|'{}'|15|0|0|5|10|'t'"},
      {R"({"description":"nd"})", "old|'nd'|{}|[]|'{}'|15|0|0|5|10|'t'"},
      {R"({"description":null,"notify":null})", "old|'od'|{}|[]|'{}'|15|0|0|5|10|'t'"},
      {R"({"trigger":{ "b":1, "a":2 }})", R"(old|'od'|{"a":2,"b":1}|[]|'{}'|15|0|0|5|10|'t')"},
      {R"({"actions":[1]})", "old|'od'|{}|[1]|'{}'|15|0|0|5|10|'t'"},
      {R"({"notify":"chat"})", R"(old|'od'|{}|[]|'"chat"'|15|0|0|5|10|'t')"},
      {R"({"interval_minutes":0})", "old|'od'|{}|[]|'{}'|0|0|0|5|10|'t'"},
      {R"({"enabled":true})", "old|'od'|{}|[]|'{}'|15|1|0|5|0|NULL"},
      {R"({"enabled":false})", "old|'od'|{}|[]|'{}'|15|0|0|5|10|'t'"},
      {R"({"post_to_chat":true})", "old|'od'|{}|[]|'{}'|15|0|1|5|10|'t'"},
      {R"({"max_events_per_run":8})", "old|'od'|{}|[]|'{}'|15|0|0|8|10|'t'"},
      {R"({"max_events_per_run":0})", "old|'od'|{}|[]|'{}'|15|0|0|5|10|'t'"},
      {R"([null, null, null, null, null, 3, null, null, null])", "old|'od'|{}|[]|'{}'|3|0|0|5|10|'t'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    exec("DELETE FROM automations");
    // Switched off by the breaker.
    exec("INSERT INTO automations (id, name, description, trigger_json, actions_json, notify_json, enabled, "
         "consecutive_failures, auto_disabled_at) VALUES (4, 'old', 'od', '{}', '[]', '{}', 0, 10, 't')");
    const auto a = call(r::update, "4", c.body);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body, R"({"data":{"id":4,"updated":1},"ok":true})");
    EXPECT_EQ(one(columns), c.row);
    EXPECT_TRUE(std::regex_match(one("SELECT updated_at FROM automations"),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  }
}

TEST_F(AutomationRoutes, UpdateRefusalsAndANameInUse) {
  add(1, "one");
  add(2, "two");
  const auto taken = call(r::update, "2", R"({"name":"one","interval_minutes":1})");
  EXPECT_EQ(taken.status, 500);
  EXPECT_EQ(taken.body, R"({"error":"UNIQUE constraint failed: automations.name","ok":false})");
  EXPECT_EQ(one("SELECT name || interval_minutes || quote(updated_at) FROM automations WHERE id = 2"), "two15NULL");

  EXPECT_EQ(call(r::update, "2", R"({"trigger":1,"trigger":2})").status, 422);
  EXPECT_EQ(call(r::update, "2", R"([null])").status, 422);
  EXPECT_EQ(call(r::update, "2", R"({"enabled":1})").status, 422);
  EXPECT_EQ(call(r::update, "2", R"({"name":"x"})", "").status, 415);
  EXPECT_EQ(call(r::update, "2", R"({)").status, 400);
  EXPECT_EQ(one("SELECT quote(updated_at) FROM automations WHERE id = 2"), "NULL");
}

// --- run ---

TEST_F(AutomationRoutes, RunRunsADisabledAutomationAndAnswersItsNewestRun) {
  // A trigger without integration and tool fails before any tool call.
  exec("INSERT INTO automations (id, name, trigger_json, enabled, interval_minutes) VALUES (5, 'x', '{}', 0, 60)");
  const auto a = call(r::run, "5", "ignored");
  ASSERT_EQ(a.status, 200) << a.body;
  json got = body_of(a);
  const std::string run_id = one("SELECT MAX(id) FROM automation_runs");
  ASSERT_TRUE(got["data"]["run"]["started_at"].is_string()) << a.body;
  ASSERT_TRUE(got["data"]["run"]["finished_at"].is_string()) << a.body;
  got["data"]["run"].erase("started_at");
  got["data"]["run"].erase("finished_at");
  EXPECT_EQ(got, json::parse(R"({"data":{"id":5,"note":"Ran now.","queued":false,"ran":true,"run":{"error":
      "trigger missing integration/tool","events_matched":0,"run_id":)" + run_id + R"(,"success":false}},"ok":true})"));
  EXPECT_TRUE(a.body.starts_with(R"({"data":{"id":5,"note":"Ran now.","queued":false,"ran":true,"run":{)")) << a.body;
  // The engine recorded the failure and set the next run one interval on.
  EXPECT_EQ(one("SELECT consecutive_failures || ' ' || enabled || ' ' || last_error FROM automations"),
            "1 0 trigger missing integration/tool");
  EXPECT_EQ(one("SELECT (julianday(next_run_at) - julianday('now')) * 24 * 60 BETWEEN 55 AND 61 FROM automations"),
            "1");
}

TEST_F(AutomationRoutes, RunWithoutItsTableIsAnErrorWithItsCauses) {
  exec("DROP TABLE automation_runs; DROP TABLE automations");
  const auto a = call(r::run, "1");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, R"({"error":"no such table: automations","ok":false})");
}

// --- the database-error answer ---

TEST_F(AutomationRoutes, EveryStatementsDatabaseErrorIs500WithItsText) {
  exec("DROP TABLE automation_runs; DROP TABLE automations");
  struct Case {
    Handler handler;
    std::string id;
    std::string body;
    std::string table;  // the one the error names
  };
  const std::vector<Case> cases = {
      {r::list, "", "", "automations"},
      {r::get, "1", "", "automations"},
      {r::create, "", R"({"name":"n","trigger":1})", "automations"},
      {r::update, "1", R"({"name":"n"})", "automations"},
      // The runs go first.
      {r::delete_, "1", "", "automation_runs"},
      {r::reset_state, "1", "", "automations"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table + " " + c.body);
    const auto a = call(c.handler, c.id, c.body);
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body, R"({"error":"no such table: )" + c.table + R"(","ok":false})");
  }
  // The runs read fails on its own.
  exec("CREATE TABLE automations AS SELECT 1 AS id, 'n' AS name, NULL AS description, '{}' AS trigger_json, "
       "'[]' AS actions_json, NULL AS notify_json, '{}' AS state_json, 1 AS enabled, 15 AS interval_minutes, "
       "NULL AS last_run_at, NULL AS next_run_at, NULL AS last_error, 0 AS run_count, 0 AS post_to_chat, "
       "'c' AS created_at, NULL AS updated_at, 0 AS consecutive_failures, NULL AS auto_disabled_at, "
       "5 AS max_events_per_run");
  exec("CREATE TABLE automation_runs (id INTEGER PRIMARY KEY, automation_id INTEGER, events_matched INTEGER)");
  const auto a = call(r::get, "1");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, R"({"error":"no such column: started_at","ok":false})");
}

}  // namespace
}  // namespace orv::api_http
