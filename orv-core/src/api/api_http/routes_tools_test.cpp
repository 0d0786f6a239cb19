// The tool routes on a real core file: the catalogue listing with its
// server, search and wildcard rules, the tool objects' schemas, the schema
// lookup, and tool calls on the fixture MCP server (a stdio child started
// once for repeated calls, isError results, failures, the body reader).
#include "api_http/routes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_http/routes_pooled.h"
#include "db/database.h"
#include "support/api_route_call.h"
#include "support/brain_project.h"
#include "support/sql_fixture.h"

namespace orv::api_http::routes::tools {
namespace {

using Json = nlohmann::json;
using orv::testing::exec;
using orv::testing::one;

// Read routes go through get() and tool calls through post_call(), both on the base fixture's
// database. Calls use its pool_, so the process-wide pool is not involved.
class ToolRoutes : public orv::testing::BrainProjectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BrainProjectTest::SetUp());
    // Starts each test with no registered servers, whatever the base set up, so listings and
    // counts can be compared exactly.
    auto servers = db_->list_servers();
    ASSERT_TRUE(servers);
    for (const auto& s : *servers) ASSERT_TRUE(db_->remove_server(s.name)) << s.name;
    state_.root = dir_.path();
    state_.core_db = db_;
  }

  // `query` is the raw query string, still percent-encoded, because the handler does the decoding.
  // The request has no body and no content type.
  ApiResponse get(ApiResponse (*handler)(const ApiState&, const ApiRequest&), std::string query,
                  std::map<std::string, std::string> params = {}) {
    return testing::call_route(
        {.method = "", .body = {}, .content_type = std::nullopt, .params = std::move(params), .query = std::move(query)},
        [&](const ApiRequest& request) { return handler(state_, request); });
  }
  // Goes to call_on and not to `call`, which would take the process-wide pool in place of the
  // test's own.
  ApiResponse post_call(std::string body) {
    return testing::call_route({.method = "", .body = std::move(body)},
                               [&](const ApiRequest& request) { return call_on(state_, request, *pool_); });
  }

  // Registers a row for the catalogue tests, where no route starts the command. On failure the
  // error is recorded and 0 is returned as the id.
  std::int64_t server(const std::string& name) {
    auto id = db_->upsert_server(name, db::MCPConnectionType::STDIO{"node", {}}, std::nullopt);
    EXPECT_TRUE(id);
    return id.value_or(0);
  }
  // The last two arguments are SQL, not plain text: a string brings its own quotes, as in "'{}'",
  // and NULL is written bare. This lets a test store an empty string and a NULL separately.
  void tool(std::int64_t server_id, const std::string& name, const std::string& description_sql,
            const std::string& schema_sql) {
    exec(*db_, "INSERT INTO tools (server_id, name, description, input_schema) VALUES (" +
                   std::to_string(server_id) + ", '" + name + "', " + description_sql + ", " + schema_sql + ")");
  }
  // "server/tool" of each listed tool, in order.
  std::vector<std::string> listed(const std::string& query) {
    auto r = get(list, query);
    EXPECT_EQ(r.status, 200) << query << ": " << r.body;
    const Json body = Json::parse(r.body);
    std::vector<std::string> out;
    for (const auto& t : body["data"]["tools"]) out.push_back(t["server"].get<std::string>() + "/" + t["name"].get<std::string>());
    // The reported count must agree with the number of tools listed.
    EXPECT_EQ(body["data"]["count"], out.size());
    return out;
  }

  // The fixture server behind a launch script that notes each start.
  void add_counted_fixture(const std::string& name) {
    const auto script = dir_.path() / (name + ".sh");
    // The script adds one line to the log and then uses exec, so node replaces the shell and the
    // child process is the server itself. The temporary stream closes at the end of this
    // statement, so the file is complete before it is registered.
    std::ofstream(script) << "#!/bin/sh\necho started >> '" << starts_path().string() << "'\nexec node '"
                          << orv::testing::kFixtureServer << "' --brain-tools --routing-tools \"$@\"\n";
    // The script is handed to /bin/sh as an argument, so it needs no execute permission.
    add_server(name, {"/bin/sh", {script.string()}});
  }
  std::filesystem::path starts_path() const { return dir_.path() / "starts.log"; }
  // Counts log lines, one for each launch. Before the first launch there is no file and the result
  // is 0.
  std::size_t starts() const {
    std::ifstream in(starts_path());
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  ApiState state_;
};

// Runs one small catalogue through the three listing choices and their precedence.
TEST_F(ToolRoutes, ListingChoosesServerThenSearchThenEverything) {
  const auto alpha = server("alpha");
  const auto beta = server("beta");
  tool(beta, "zap", "NULL", "NULL");
  tool(alpha, "get_item", "'Reads one item'", "'{\"type\":\"object\"}'");
  tool(alpha, "ping", "'Checks the line'", "'{}'");
  tool(beta, "get_item", "'Other reader'", "NULL");
  // Sorted by server and then by tool, though beta/zap was inserted first.
  const std::vector<std::string> all{"alpha/get_item", "alpha/ping", "beta/get_item", "beta/zap"};
  struct Case {
    std::string query;
    std::vector<std::string> tools;
  };
  // A search becomes a LIKE pattern between two percent signs: an empty one gives "%%" and matches
  // everything, and "ITEM" finds get_item because LIKE ignores ASCII case. A server name must
  // match exactly, so "Beta" finds nothing. With server=beta&search=ping the search is dropped;
  // ping belongs to alpha, yet beta's two tools are listed.
  const Case cases[] = {
      {"", all},
      {"search=", all},
      {"search", all},
      {"search=_", all},        // one character of anything
      {"search=%25", all},      // LIKE's own wildcard, not escaped
      {"search=ITEM", {"alpha/get_item", "beta/get_item"}},
      {"search=line", {"alpha/ping"}},  // by description
      {"search=za", {"beta/zap"}},      // a NULL description still matches by name
      {"search=nothing+like+it", {}},
      {"server=beta", {"beta/get_item", "beta/zap"}},
      {"server=beta&search=ping", {"beta/get_item", "beta/zap"}},
      {"search=ping&server=alpha&other=1", {"alpha/get_item", "alpha/ping"}},
      {"server=Beta", {}},
      {"server=nobody", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(listed(c.query), c.tools) << c.query;

  // A repeated key is refused while the query is read, so neither value is looked up.
  auto twice = get(list, "server=a&server=b");
  EXPECT_EQ(twice.status, 400);
  EXPECT_EQ(twice.body, "Failed to deserialize query string: duplicate field `server`");
}

// Stored schema text is parsed into the answer, and text that cannot be used becomes null without
// failing the listing.
TEST_F(ToolRoutes, ToolObjectsCarryParsedSchemasOrNull) {
  std::string deep_ok, deep_bad;
  // Each pass adds one pair of brackets around the last, so 128 passes give 128 nested arrays with
  // an empty one at the centre. deep_bad adds one more and crosses the limit kSchemaDepth.
  for (int i = 0; i < 128; ++i) deep_ok = "[" + deep_ok + "]";
  deep_bad = "[" + deep_ok + "]";
  const auto s = server("s");
  // The blanks around the object are deliberate: whitespace outside the single value is accepted.
  // The name prefixes a to g fix the listing order that the indexes below rely on.
  tool(s, "a_obj", "'desc'", "' {\"type\":\"object\",\"properties\":{}} '");
  tool(s, "b_empty", "''", "'{}'");
  tool(s, "c_broken", "NULL", "'{not json'");
  tool(s, "d_two", "NULL", "'{} {}'");
  tool(s, "e_deep128", "NULL", "'" + deep_ok + "'");
  tool(s, "f_deep129", "NULL", "'" + deep_bad + "'");
  tool(s, "g_none", "NULL", "NULL");
  auto r = get(list, "");
  ASSERT_EQ(r.status, 200) << r.body;
  const Json tools = Json::parse(r.body)["data"]["tools"];
  ASSERT_EQ(tools.size(), 7u);
  EXPECT_EQ(tools[0], (Json{{"description", "desc"},
                            {"input_schema", {{"type", "object"}, {"properties", Json::object()}}},
                            {"name", "a_obj"},
                            {"server", "s"}}));
  // An empty description stays an empty string; null is kept for a NULL column.
  EXPECT_EQ(tools[1]["description"], "");
  EXPECT_EQ(tools[1]["input_schema"], Json::object());
  // In order: broken text, two values in one text, 129 levels, and a NULL column.
  for (int i : {2, 3, 5, 6}) EXPECT_TRUE(tools[i]["input_schema"].is_null()) << tools[i].dump();
  EXPECT_TRUE(tools[2]["description"].is_null());
  EXPECT_TRUE(tools[4]["input_schema"].is_array()) << "128 levels still parse";

  // An unknown server gives an empty list with ok true, not a 404.
  EXPECT_EQ(get(list, "server=none").body, R"({"data":{"count":0,"tools":[]},"ok":true})");
}

// Two servers offer get_item, and the lookup answers for alpha although beta was registered and
// filled first.
TEST_F(ToolRoutes, SchemaNamesTheServerThatOffersTheTool) {
  const auto beta = server("beta");
  const auto alpha = server("alpha");
  tool(beta, "get_item", "'Other reader'", "'{\"type\":\"object\"}'");
  // Deliberately not JSON: the choice of server does not depend on a usable schema, so alpha still
  // answers, with a null schema, ahead of beta's valid one.
  tool(alpha, "get_item", "'Reads one item'", "'not json'");
  tool(alpha, "a/b", "NULL", "NULL");

  auto found = get(schema, "", {{"tool_name", "get_item"}});
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.body, R"({"data":{"description":"Reads one item","input_schema":null,"name":"alpha"},"ok":true})");
  // The parameter arrives here with its slash in place; a tool name may contain one.
  auto slash = get(schema, "", {{"tool_name", "a/b"}});
  EXPECT_EQ(slash.body, R"({"data":{"description":null,"input_schema":null,"name":"alpha"},"ok":true})");
  // Tool names are matched with case, unlike the catalogue search.
  auto missing = get(schema, "", {{"tool_name", "Get_Item"}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error":"tool 'Get_Item' not found","ok":false})");
}

TEST_F(ToolRoutes, CallsOnTheFixtureServerShareOneChild) {
  add_counted_fixture("fx");
  // Set before the first call, since that call starts the child that is to write this log.
  env_.set("ORV_FIXTURE_WIRE_LOG", (dir_.path() / "wire.log").c_str());
  // The same call in three body forms: an object, an array in the order server, tool, args, and an
  // object with reordered keys and an unknown one, which is ignored.
  for (const std::string body : {R"({"server":"fx","tool":"echo","args":{"text":"hi"}})",
                                 R"(["fx","echo",{"text":"hi"}])",
                                 R"({"tool":"echo","server":"fx","args":{"text":"hi"},"extra":[1]})"}) {
    auto r = post_call(body);
    ASSERT_EQ(r.status, 200) << body << " -> " << r.body;
    const Json answer = Json::parse(r.body);
    EXPECT_EQ(answer["ok"], true);
    // Only the type is checked, as a fast call may take 0 whole milliseconds.
    EXPECT_TRUE(answer["data"]["duration_ms"].is_number_unsigned()) << r.body;
    EXPECT_EQ(answer["data"]["result"]["content"][0]["text"], "Echo: hi") << r.body;
  }
  // After each success the client goes back to the pool, where the next call finds it. A second
  // launch would have added a line to the log.
  EXPECT_EQ(starts(), 1u) << "one child for every call";
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM mcp_session_calls WHERE tool_name = 'echo' AND response_status = 'ok'"), "3");

  // No args: null goes to the server as it is (and this server, on the
  // SDK, refuses null arguments: the call fails, with its duration).
  auto bare = post_call(R"({"server":"fx","tool":"show_args"})");
  EXPECT_EQ(bare.status, 500) << bare.body;
  EXPECT_TRUE(Json::parse(bare.body).contains("duration_ms")) << bare.body;
  std::ifstream log(dir_.path() / "wire.log");
  std::string line, last;
  while (std::getline(log, line)) last = line;
  // The log's last line belongs to the latest call and holds its parameters as one JSON object.
  const Json params = Json::parse(last);
  EXPECT_EQ(params["name"], "show_args");
  EXPECT_TRUE(!params.contains("arguments") || params["arguments"].is_null()) << last;

  // A result marked isError is the route's success; the audit row says error.
  auto broken = post_call(R"({"server":"fx","tool":"tool_error","args":{"text":"no luck"}})");
  ASSERT_EQ(broken.status, 200) << broken.body;
  const Json result = Json::parse(broken.body)["data"]["result"];
  EXPECT_EQ(result["isError"], true);
  EXPECT_EQ(result["content"][0]["text"], "no luck");
  EXPECT_EQ(one(*db_, "SELECT response_status FROM mcp_session_calls WHERE tool_name = 'tool_error'"), "error");
  // Still one launch, although the show_args call failed and its handle was dropped: losing a
  // handle does not end the pooled child.
  EXPECT_EQ(starts(), 1u);
}

TEST_F(ToolRoutes, FailedCallsAnswer500WithTheirDuration) {
  // No server is registered at this point, so the failure comes from getting the connection.
  auto unknown = post_call(R"({"server":"nobody","tool":"echo"})");
  EXPECT_EQ(unknown.status, 500);
  const Json answer = Json::parse(unknown.body);
  EXPECT_EQ(answer["ok"], false);
  EXPECT_TRUE(answer["duration_ms"].is_number_unsigned()) << unknown.body;
  EXPECT_TRUE(answer["error"].is_string() && !answer["error"].get<std::string>().empty());
  // Exactly duration_ms, error and ok; a failure carries no data object.
  EXPECT_EQ(answer.size(), 3u) << unknown.body;
  // The connection failed before the audited call was reached, so no audit row exists.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM mcp_session_calls"), "0");

  add_counted_fixture("fx");
  // The arguments are an empty object because this server refuses null ones, which would hide the
  // failure meant here. This time a connection exists, so the failed call leaves an audit row.
  auto missing_tool = post_call(R"({"server":"fx","tool":"no_such_tool","args":{}})");
  EXPECT_EQ(missing_tool.status, 500) << missing_tool.body;
  EXPECT_TRUE(Json::parse(missing_tool.body).contains("duration_ms"));
  EXPECT_EQ(one(*db_, "SELECT response_status FROM mcp_session_calls WHERE tool_name = 'no_such_tool'"), "error");
}

// No server is registered, so a body that slipped past the reader would get a 500 from the pool,
// not the status expected here.
TEST_F(ToolRoutes, CallBodiesTheReaderRefuses) {
  struct Case {
    std::string body;
    int status;
    std::string contains;
  };
  // `args` may be left out of an object, but the array form needs its three places. One element is
  // a 422 for the length, while a fourth is a 400 for trailing characters.
  const Case cases[] = {
      {R"({"tool":"echo"})", 422, "missing field `server`"},
      {R"({"server":"fx"})", 422, "missing field `tool`"},
      {R"({"server":"fx","tool":"echo","args":1,"args":2})", 422, "duplicate field `args`"},
      {R"({"server":1,"tool":"echo"})", 422, "expected a string"},
      {R"(["fx"])", 422, "invalid length 1, expected struct CallRequest with 3 elements"},
      {R"(["fx","echo",{},4])", 400, "Failed to parse the request body as JSON: trailing characters"},
      {R"("fx")", 422, "expected struct CallRequest"},
      {"{\"server\":", 400, "Failed to parse the request body as JSON: "},
  };
  for (const Case& c : cases) {
    auto r = post_call(c.body);
    EXPECT_EQ(r.status, c.status) << c.body << " -> " << r.body;
    EXPECT_NE(r.body.find(c.contains), std::string::npos) << c.body << " -> " << r.body;
  }
}

}  // namespace
}  // namespace orv::api_http::routes::tools
