// The schedule routes on a real core file: the time zone a new task stores,
// its first run, the duplicate-name refusal, deleting only enabled tasks,
// the listing's envelope and task objects, and the body reader's refusals.
#include "api_http/routes.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_http/schedule_requests.h"
#include "db/database.h"
#include "support/api_route_call.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"

namespace orv::api_http::routes::schedule {
namespace {

using Json = nlohmann::json;
using orv::testing::exec;
using orv::testing::one;
using Handler = ApiResponse (*)(const ApiState&, const ApiRequest&);

class ScheduleRoutes : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    state_.root = dir_.path();
    state_.core_db = db_;
  }

  ApiResponse call(Handler handler, std::string body = {}, std::map<std::string, std::string> params = {}) {
    return testing::call_route({.body = std::move(body), .params = std::move(params)},
                               [&](const ApiRequest& request) { return handler(state_, request); });
  }
  ApiResponse add_task(const Json& body) { return call(add, body.dump()); }
  ApiResponse remove(const std::string& id) { return call(delete_, {}, {{"id", id}}); }

  // A body with the five required fields; `extra` adds or replaces keys.
  static Json body(const std::string& name, const std::string& kind = "cron", Json extra = Json::object()) {
    Json b = {{"name", name},
              {"schedule", kind == "cron" ? "0 5 * * *" : kind == "at" ? "09:00" : "15m"},
              {"schedule_type", kind},
              {"payload_type", "prompt"},
              {"payload", "say hi"}};
    for (auto& [k, v] : extra.items()) b[k] = v;
    return b;
  }

  std::string column(const std::string& column, const std::string& name) {
    return one(*db_, "SELECT " + column + " FROM scheduled_tasks WHERE name = '" + name + "'");
  }
  std::string rows() { return one(*db_, "SELECT COUNT(*) FROM scheduled_tasks"); }

  ApiState state_;
};

TEST_F(ScheduleRoutes, TimeZoneRules) {
  const std::string duration = " names a duration, not a time of day \u2014 a timezone cannot change it";
  const std::string not_iana =
      " is not an IANA timezone name \u2014 use one like `Europe/London`, or omit it to follow whoever owns the "
      "schedule";
  struct Case {
    std::string kind;
    std::optional<Json> timezone;  // none: the key is left out
    int status;
    std::string stored_or_error;  // the stored timezone column, or the error
  } cases[] = {
      {"cron", std::nullopt, 200, "@user"},
      {"at", std::nullopt, 200, "@user"},
      {"every", std::nullopt, 200, "NULL"},
      {"in", std::nullopt, 200, "NULL"},
      {"cron", Json(nullptr), 200, "@user"},
      {"at", Json("   "), 200, "@user"},
      {"cron", Json("@user"), 200, "@user"},
      {"at", Json(" @user\t"), 200, "@user"},
      {"cron", Json("  Europe/London "), 200, "Europe/London"},
      {"at", Json("America/New_York"), 200, "America/New_York"},
      {"in", Json("   "), 200, "NULL"},
      {"in", Json("Europe/London"), 400, "`in`" + duration},
      {"every", Json("@user"), 400, "`every`" + duration},
      {"weekly", Json("UTC"), 400, "`weekly`" + duration},
      {"cron", Json("europe/london"), 400, "\"europe/london\"" + not_iana},
      {"at", Json(" Mars/Olympus "), 400, "\"Mars/Olympus\"" + not_iana},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "tz" + std::to_string(n++);
    Json extra = Json::object();
    if (c.timezone) extra["timezone"] = *c.timezone;
    const ApiResponse r = add_task(body(name, c.kind, extra));
    const std::string label = c.kind + " / " + (c.timezone ? c.timezone->dump() : "absent");
    ASSERT_EQ(r.status, c.status) << label << ": " << r.body;
    if (c.status == 200) {
      EXPECT_EQ(column("timezone", name), c.stored_or_error) << label;
    } else {
      EXPECT_EQ(r.body, Json({{"error", c.stored_or_error}, {"ok", false}}).dump()) << label;
      EXPECT_EQ(column("COUNT(*)", name), "0") << label << ": a refused task is not stored";
    }
  }
}

TEST_F(ScheduleRoutes, StoresTheRowAndItsFirstRun) {
  const ApiResponse r = add_task(body("daily"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.content_type, "application/json");
  const Json answer = Json::parse(r.body);
  EXPECT_EQ(r.body, Json({{"data", {{"id", answer["data"]["id"]}, {"name", "daily"}}}, {"ok", true}}).dump());
  EXPECT_EQ(column("schedule || '|' || schedule_type || '|' || payload_type || '|' || payload || '|' || one_shot "
                   "|| '|' || enabled",
                   "daily"),
            "0 5 * * *|cron|prompt|say hi|0|1");
  const std::string next = column("next_run_at", "daily");
  EXPECT_TRUE(std::regex_match(next, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << next;
  EXPECT_GT(next, column("strftime('%Y-%m-%dT%H:%M:%fZ', 'now')", "daily"));

  // A given first run is stored exactly, even when it is no instant.
  ASSERT_EQ(add_task(body("given", "in", {{"next_run_at", "next tuesday-ish"}, {"one_shot", true}})).status, 200);
  EXPECT_EQ(column("next_run_at || '|' || one_shot", "given"), "next tuesday-ish|1");

  // A schedule that yields no run is stored with no first run: due at once.
  ASSERT_EQ(add_task(body("odd", "every", {{"schedule", "every banana"}})).status, 200);
  EXPECT_EQ(column("next_run_at", "odd"), "NULL");
  ASSERT_EQ(add_task(body("kindless", "fortnightly")).status, 200);
  EXPECT_EQ(column("next_run_at || '|' || ifnull(timezone, 'none')", "kindless"), "NULL");
}

TEST_F(ScheduleRoutes, EnabledNameIsRefusedPausedNameIsNot) {
  ASSERT_EQ(add_task(body("x")).status, 200);
  const ApiResponse again = add_task(body("x", "every"));
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, R"({"error":"task 'x' already exists","ok":false})");
  EXPECT_EQ(rows(), "1");

  exec(*db_, "UPDATE scheduled_tasks SET enabled = 0 WHERE name = 'x'");
  const ApiResponse second = add_task(body("x"));
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(rows(), "2");
  EXPECT_EQ(Json::parse(second.body)["data"]["id"], 2);
}

TEST_F(ScheduleRoutes, DeletesOnlyAnEnabledTask) {
  ASSERT_EQ(add_task(body("a")).status, 200);
  ASSERT_EQ(add_task(body("paused")).status, 200);
  exec(*db_, "UPDATE scheduled_tasks SET enabled = 0 WHERE name = 'paused'");

  const ApiResponse gone = remove("1");
  EXPECT_EQ(gone.status, 200);
  EXPECT_EQ(gone.body, R"({"data":{"deleted":true,"id":1},"ok":true})");
  EXPECT_EQ(column("COUNT(*)", "a"), "0");

  const std::string not_found = R"({"error":"task not found","ok":false})";
  for (const std::string id : {"1", "2", "-7", "999"}) {
    const ApiResponse r = remove(id);
    EXPECT_EQ(r.status, 404) << id;
    EXPECT_EQ(r.body, not_found) << id;
  }
  EXPECT_EQ(column("COUNT(*)", "paused"), "1") << "a paused task stays";

  const ApiResponse bad = remove("abc");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(bad.body.starts_with("Invalid URL: ")) << bad.body;
}

TEST_F(ScheduleRoutes, ListsEveryTaskInIdOrder) {
  const ApiResponse empty = call(list);
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, R"({"data":{"count":0,"tasks":[]},"ok":true})");

  exec(*db_, R"sql(
    INSERT INTO scheduled_tasks (id, name, schedule, schedule_type, payload_type, payload, enabled, one_shot,
                                 next_run_at, last_run_at, timezone) VALUES
      (7, 'b', 'in 5m', 'in', 'tool', '{"tool":"x","args":{"a":1}}', 0, 2, NULL, NULL, 'UTC'),
      (-3, 'a', '0 5 * * *', 'cron', 'prompt', '', -1, 0, '2026-01-01T05:00:00.000Z', 'yesterday', NULL),
      (9, '', 'every 1h', 'every', 'prompt', 'p', 2, -1, NULL, '2025-12-31T00:00:00.000Z', NULL);
  )sql");
  const ApiResponse r = call(list);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            R"({"data":{"count":3,"tasks":[)"
            R"({"enabled":true,"id":-3,"last_run_at":"yesterday","name":"a","next_run_at":"2026-01-01T05:00:00.000Z",)"
            R"("one_shot":false,"payload":"","schedule":"0 5 * * *","schedule_type":"cron"},)"
            R"({"enabled":false,"id":7,"last_run_at":null,"name":"b","next_run_at":null,"one_shot":true,)"
            R"("payload":"{\"tool\":\"x\",\"args\":{\"a\":1}}","schedule":"in 5m","schedule_type":"in"},)"
            R"({"enabled":true,"id":9,"last_run_at":"2025-12-31T00:00:00.000Z","name":"","next_run_at":null,)"
            R"("one_shot":true,"payload":"p","schedule":"every 1h","schedule_type":"every"}]},"ok":true})");
}

TEST_F(ScheduleRoutes, BodyReaderRefusalsStoreNothing) {
  Json no_payload = body("p");
  no_payload.erase("payload");
  Json no_name_no_payload = no_payload;
  no_name_no_payload.erase("name");
  struct Case {
    std::string body;
    int status;
    std::string contains;
  } cases[] = {
      {no_payload.dump(), 422, "missing field `payload`"},
      {no_name_no_payload.dump(), 422, "missing field `name`"},
      {R"({"name":"a","name":"b","schedule":"s","schedule_type":"in","payload_type":"p","payload":"p"})", 422,
       "duplicate field `name`"},
      {R"({"name":"a","schedule":"s","schedule_type":"in","payload_type":"p","payload":"p","one_shot":"yes"})",
       422, "invalid type"},
      {R"(["a","15m","every","prompt","p"])", 422, "invalid length 6, expected struct AddRequest with 8 elements"},
      {R"("a")", 422, "expected struct AddRequest"},
      {R"(["a","15m","every","prompt","p",false,null,null,1])", 400,
       "Failed to parse the request body as JSON: trailing characters"},
      {R"({"name":)", 400, "Failed to parse the request body as JSON: "},
  };
  for (const auto& c : cases) {
    const ApiResponse r = call(add, c.body);
    EXPECT_EQ(r.status, c.status) << c.body << ": " << r.body;
    EXPECT_NE(r.body.find(c.contains), std::string::npos) << c.body << ": " << r.body;
  }
  EXPECT_EQ(rows(), "0");

  // The array form of all eight values, nulls for the optional ones.
  const ApiResponse array = call(add, R"(["arr","15m","every","prompt","p",true,null,null])");
  ASSERT_EQ(array.status, 200) << array.body;
  EXPECT_EQ(column("one_shot || '|' || ifnull(timezone, 'none')", "arr"), "1|none");
}

TEST_F(ScheduleRoutes, DatabaseFailuresAnswer500WithTheDatabaseText) {
  ASSERT_EQ(add_task(body("a")).status, 200);
  exec(*db_, "DROP TABLE scheduled_tasks");
  for (const ApiResponse& r : {call(list), add_task(body("b")), remove("1")}) {
    EXPECT_EQ(r.status, 500) << r.body;
    const Json j = Json::parse(r.body, nullptr, false);
    EXPECT_EQ(j.value("ok", true), false) << r.body;
    EXPECT_NE(j.value("error", "").find("no such table: scheduled_tasks"), std::string::npos) << r.body;
  }
}

}  // namespace
}  // namespace orv::api_http::routes::schedule
