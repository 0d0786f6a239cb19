// The hook routes on a real core file: the listing's orders and event
// filter, what a new hook stores by default, the refusal of a configuration
// the hook engine cannot read, toggling and deleting without a not-found
// answer, the body and path readers' refusals, and the change counter.
#include "api_http/routes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_http/hooks_requests.h"
#include "db/database.h"
#include "db/hooks.h"
#include "support/api_route_call.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"

namespace orv::api_http::routes::hooks {
namespace {

using Json = nlohmann::json;
using orv::testing::exec;
using orv::testing::one;
using Handler = ApiResponse (*)(const ApiState&, const ApiRequest&);

class HookRoutes : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    state_.root = dir_.path();
    state_.core_db = db_;
  }

  ApiResponse call(Handler handler, std::string body = {}, std::map<std::string, std::string> params = {},
                   std::string query = {}) {
    return testing::call_route({.body = std::move(body), .params = std::move(params), .query = std::move(query)},
                               [&](const ApiRequest& request) { return handler(state_, request); });
  }
  ApiResponse listed(const std::string& query = {}) { return call(list, {}, {}, query); }
  // Creates the hook; its id, or -1 with a failed expectation.
  std::int64_t make(Json body) {
    const ApiResponse r = call(create, body.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    const Json j = Json::parse(r.body, nullptr, false);
    return r.status == 200 ? j["data"]["id"].get<std::int64_t>() : -1;
  }
  static Json hook(const std::string& name, const std::string& event, Json extra = Json::object()) {
    Json b = {{"name", name}, {"event_name", event}, {"hook_type", "command"}, {"hook_command", "echo " + name}};
    for (auto& [k, v] : extra.items()) b[k] = v;
    return b;
  }
  // The names of the listed hooks, in answer order.
  std::vector<std::string> names(const std::string& query = {}) {
    const ApiResponse r = listed(query);
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<std::string> out;
    const Json j = Json::parse(r.body, nullptr, false);
    if (j.is_discarded()) return out;
    EXPECT_EQ(j["data"]["count"], j["data"]["hooks"].size());
    for (const auto& h : j["data"]["hooks"]) out.push_back(h["name"].get<std::string>());
    return out;
  }
  std::string stored(const std::string& column, std::int64_t id) {
    return one(*db_, "SELECT " + column + " FROM hooks WHERE id = " + std::to_string(id));
  }

  ApiState state_;
};

using Names = std::vector<std::string>;

TEST_F(HookRoutes, ListOrdersAndEventFilter) {
  EXPECT_EQ(listed().body, R"({"data":{"count":0,"hooks":[]},"ok":true})");
  make(hook("post-late", "PostToolUse", {{"priority", 9}}));
  make(hook("pre-b", "PreToolUse", {{"priority", 5}}));
  make(hook("pre-a", "PreToolUse", {{"priority", -2}}));
  make(hook("pre-c", "PreToolUse", {{"priority", 5}}));
  make(hook("post-early", "PostToolUse", {{"priority", 1}}));
  make(hook("lower-case", "pretooluse"));
  exec(*db_, "UPDATE hooks SET enabled = 0 WHERE name = 'pre-c'");  // disabled hooks are listed too

  EXPECT_EQ(names(), (Names{"post-early", "post-late", "pre-a", "pre-b", "pre-c", "lower-case"}));
  EXPECT_EQ(names("event=PreToolUse&limit=5"), (Names{"pre-a", "pre-b", "pre-c"}));
  EXPECT_EQ(names("event=PostToolUse"), (Names{"post-early", "post-late"}));
  EXPECT_EQ(names("event="), Names{});
  EXPECT_EQ(names("event=Nope"), Names{});

  const ApiResponse twice = listed("event=a&event=b");
  EXPECT_EQ(twice.status, 400);
  EXPECT_TRUE(twice.body.starts_with("Failed to deserialize query string: ")) << twice.body;
  EXPECT_NE(twice.body.find("duplicate field `event`"), std::string::npos) << twice.body;
}

TEST_F(HookRoutes, CreateStoresWhatItIsGivenWithDefaults) {
  const ApiResponse r = call(create, hook("plain", "PreToolUse", {{"enabled", false}}).dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"data":{"id":1,"name":"plain"},"ok":true})");
  // Nothing is trimmed or checked against a vocabulary.
  const std::int64_t odd = make({{"name", " two "},
                                 {"event_name", ""},
                                 {"hook_type", "script"},
                                 {"hook_command", ""},
                                 {"matcher_type", "tool"},
                                 {"matcher_value", "read_*"},
                                 {"priority", -2147483648LL}});
  const std::int64_t same_name = make(hook("plain", "PreToolUse"));
  EXPECT_NE(same_name, 1);

  EXPECT_EQ(listed("event=PreToolUse").body,
            R"({"data":{"count":2,"hooks":[)"
            R"({"enabled":true,"event_name":"PreToolUse","hook_command":"echo plain","hook_config":null,)"
            R"("hook_type":"command","id":1,"matcher_type":null,"matcher_value":null,"name":"plain","priority":0},)"
            R"({"enabled":true,"event_name":"PreToolUse","hook_command":"echo plain","hook_config":null,)"
            R"("hook_type":"command","id":3,"matcher_type":null,"matcher_value":null,"name":"plain","priority":0})"
            R"(]},"ok":true})");
  EXPECT_EQ(stored("name || '|' || event_name || '|' || hook_type || '|' || hook_command || '|' || matcher_type || "
                   "'|' || matcher_value || '|' || priority || '|' || enabled || '|' || ifnull(hook_config, 'NULL')",
                   odd),
            " two ||script||tool|read_*|-2147483648|1|NULL");
}

TEST_F(HookRoutes, ConfigIsStoredCompactSortedAndMustReadAsTheEngines) {
  const std::int64_t id = make(hook("cfg", "PreToolUse", {{"hook_config", Json::parse(R"({"timeout":5,"blocking":true})")}}));
  EXPECT_EQ(stored("hook_config", id), R"({"blocking":true,"timeout":5})");
  const std::int64_t by_position = make(hook("pos", "PreToolUse", {{"hook_config", Json::parse("[3, false]")}}));
  EXPECT_EQ(stored("hook_config", by_position), "[3,false]");
  const std::int64_t null_config = make(hook("nul", "PreToolUse", {{"hook_config", nullptr}}));
  EXPECT_EQ(stored("ifnull(hook_config, 'NULL')", null_config), "NULL");

  const std::string rows_before = one(*db_, "SELECT COUNT(*) FROM hooks");
  const std::uint64_t generation = db::HOOKS_GENERATION.load();
  for (const char* config : {R"("a string")", "5", R"({"timeout":"5"})", R"({"timeout":-1})",
                             R"({"blocking":1})"}) {
    const ApiResponse r = call(create, hook("bad", "PreToolUse", {{"hook_config", Json::parse(config)}}).dump());
    EXPECT_EQ(r.status, 400) << config << ": " << r.body;
    const Json j = Json::parse(r.body, nullptr, false);
    EXPECT_TRUE(j.value("error", "").starts_with("Invalid config JSON: ")) << config << ": " << r.body;
    EXPECT_EQ(j.value("ok", true), false) << config;
  }
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM hooks"), rows_before) << "a refused hook is not stored";
  EXPECT_EQ(db::HOOKS_GENERATION.load(), generation);

  // Written by another tool: text that is not one JSON value lists as null.
  exec(*db_, R"sql(UPDATE hooks SET hook_config = CASE name
                     WHEN 'cfg' THEN 'not json' WHEN 'pos' THEN ' 5 ' ELSE '{"a":1} {"b":2}' END)sql");
  const Json all = Json::parse(listed().body);
  std::map<std::string, Json> configs;
  for (const auto& h : all["data"]["hooks"]) configs[h["name"].get<std::string>()] = h["hook_config"];
  EXPECT_EQ(configs["cfg"], nullptr);
  EXPECT_EQ(configs["pos"], 5);
  EXPECT_EQ(configs["nul"], nullptr);
}

TEST_F(HookRoutes, ToggleAndDeleteHaveNoNotFoundAnswer) {
  const std::int64_t id = make(hook("h", "PreToolUse"));
  const std::string path_id = std::to_string(id);

  const ApiResponse off = call(toggle, R"({"enabled":false,"other":1})", {{"id", path_id}});
  EXPECT_EQ(off.body, R"({"data":{"enabled":false,"id":)" + path_id + R"(},"ok":true})");
  EXPECT_EQ(stored("enabled", id), "0");
  EXPECT_EQ(Json::parse(listed().body)["data"]["hooks"][0]["enabled"], false);
  ASSERT_EQ(call(toggle, "[true]", {{"id", path_id}}).status, 200);
  EXPECT_EQ(stored("enabled", id), "1");
  // Any stored flag but 0 lists as on.
  exec(*db_, "UPDATE hooks SET enabled = -1");
  EXPECT_EQ(Json::parse(listed().body)["data"]["hooks"][0]["enabled"], true);

  const ApiResponse ghost = call(toggle, R"({"enabled":true})", {{"id", "-42"}});
  EXPECT_EQ(ghost.status, 200);
  EXPECT_EQ(ghost.body, R"({"data":{"enabled":true,"id":-42},"ok":true})");

  const ApiResponse gone = call(delete_, {}, {{"id", path_id}});
  EXPECT_EQ(gone.body, R"({"data":{"deleted":true,"id":)" + path_id + R"(},"ok":true})");
  EXPECT_EQ(stored("COUNT(*)", id), "0");
  const ApiResponse again = call(delete_, {}, {{"id", path_id}});
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, gone.body);
}

TEST_F(HookRoutes, ReaderRefusals) {
  const std::int64_t id = make(hook("h", "PreToolUse"));
  const std::string path_id = std::to_string(id);
  Json no_type = hook("t", "PreToolUse");
  no_type.erase("hook_type");
  struct Case {
    Handler handler;
    std::string id;  // "" for create
    std::string body;
    int status;
    std::string contains;
  } cases[] = {
      {create, "", no_type.dump(), 422, "missing field `hook_type`"},
      {create, "", hook("p", "E", {{"priority", 2147483648LL}}).dump(), 422, "2147483648"},
      {create, "", hook("p", "E", {{"priority", nullptr}}).dump(), 422, "invalid type: null"},
      {create, "", hook("p", "E", {{"priority", "1"}}).dump(), 422, "invalid type"},
      {create, "", R"({"name":"a","name":"b","event_name":"e","hook_type":"c","hook_command":"x"})", 422,
       "duplicate field `name`"},
      {create, "", R"(["a","e","command","x",null,null])", 422,
       "invalid length 6, expected struct CreateRequest with 8 elements"},
      {create, "", "7", 422, "expected struct CreateRequest"},
      // One value more than the record has keys is malformed, not unfitting.
      {create, "", R"(["a","e","command","x",null,null,null,0,"extra"])", 400,
       "Failed to parse the request body as JSON: trailing characters"},
      {toggle, path_id, "[true,false]", 400, "Failed to parse the request body as JSON: trailing characters"},
      {toggle, path_id, "{}", 422, "missing field `enabled`"},
      {toggle, path_id, R"({"enabled":1})", 422, "invalid type"},
      {toggle, path_id, R"({"enabled":null})", 422, "invalid type: null"},
      {toggle, path_id, "[]", 422, "invalid length 0, expected struct ToggleRequest with 1 element"},
      {toggle, path_id, "{", 400, "Failed to parse the request body as JSON: "},
      // The path is read before the body.
      {toggle, "abc", "{", 400, "Invalid URL: "},
      {delete_, "abc", "", 400, "Invalid URL: "},
      {delete_, "1.5", "", 400, "Invalid URL: "},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> params;
    if (!c.id.empty()) params["id"] = c.id;
    const ApiResponse r = call(c.handler, c.body, params);
    EXPECT_EQ(r.status, c.status) << c.id << " " << c.body << ": " << r.body;
    EXPECT_NE(r.body.find(c.contains), std::string::npos) << c.id << " " << c.body << ": " << r.body;
  }
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) || '|' || enabled FROM hooks"), "1|1");

  // The array form without `priority` is whole.
  const ApiResponse seven = call(create, R"(["arr","e","command","x",null,"m",{"timeout":1}])");
  ASSERT_EQ(seven.status, 200) << seven.body;
  const auto arr = Json::parse(seven.body)["data"]["id"].get<std::int64_t>();
  EXPECT_EQ(stored("priority || '|' || ifnull(matcher_type, 'NULL') || '|' || matcher_value || '|' || hook_config", arr),
            R"(0|NULL|m|{"timeout":1})");
}

TEST_F(HookRoutes, EachWriteMovesTheChangeCounterOnce) {
  std::uint64_t seen = db::HOOKS_GENERATION.load();
  const auto moved = [&] {
    const std::uint64_t now = db::HOOKS_GENERATION.load();
    const std::uint64_t by = now - seen;
    seen = now;
    return by;
  };
  const std::int64_t id = make(hook("h", "PreToolUse"));
  EXPECT_EQ(moved(), 1u) << "create";
  ASSERT_EQ(call(toggle, R"({"enabled":false})", {{"id", std::to_string(id)}}).status, 200);
  EXPECT_EQ(moved(), 1u) << "toggle";
  ASSERT_EQ(call(delete_, {}, {{"id", std::to_string(id)}}).status, 200);
  EXPECT_EQ(moved(), 1u) << "delete";
  ASSERT_EQ(listed().status, 200);
  EXPECT_EQ(moved(), 0u) << "list";
}

TEST_F(HookRoutes, DatabaseFailuresAnswer500) {
  make(hook("h", "PreToolUse"));
  // One row that does not fit the record fails the whole listing.
  exec(*db_, "INSERT INTO hooks (name, event_name, hook_command, priority) VALUES ('n', 'PreToolUse', 'x', NULL)");
  for (const std::string query : {"", "event=PreToolUse"}) {
    const ApiResponse r = listed(query);
    EXPECT_EQ(r.status, 500) << query << ": " << r.body;
    const Json j = Json::parse(r.body, nullptr, false);
    EXPECT_EQ(j.value("ok", true), false) << r.body;
    EXPECT_FALSE(j.value("error", "").empty()) << r.body;
  }

  exec(*db_, "DROP TABLE hooks");
  for (const ApiResponse& r : {listed(), call(create, hook("x", "E").dump()),
                               call(delete_, {}, {{"id", "1"}}), call(toggle, R"({"enabled":true})", {{"id", "1"}})}) {
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_NE(r.body.find("no such table: hooks"), std::string::npos) << r.body;
  }
}

}  // namespace
}  // namespace orv::api_http::routes::hooks
