// The server routes on a real core file: the listing's transport renderings
// and masked headers, registration as insert then update (and a masked
// header sent back), the body reader's refusals, removal, the active switch
// and the fixed routing note.
#include "api_http/routes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "support/api_route_call.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"

namespace orv::api_http::routes::servers {
namespace {

using Json = nlohmann::json;
using orv::testing::exec;
using orv::testing::one;
using Handler = ApiResponse (*)(const ApiState&, const ApiRequest&);

// Handlers are passed in as function pointers and run against the core file that the base fixture
// opens, so no test here depends on the path or method a route is bound to.
class ServerRoutes : public orv::testing::ServersDbTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp returns from that function alone; the macro stops this
    // one too, before db_ and dir_ are read.
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    state_.root = dir_.path();
    // The handlers share the tests' own database handle, so a row changed with exec() is what the
    // next route call reads.
    state_.core_db = db_;
  }

  // `params` stands in for the placeholders of the route path, which the handlers read with
  // path_text. With `json_type` false the request goes out without its content type, which is how
  // the 415 answer is reached.
  ApiResponse call(Handler handler, std::string body = {}, std::map<std::string, std::string> params = {},
                   bool json_type = true) {
    testing::RouteCall call{.method = "", .body = std::move(body), .params = std::move(params)};
    if (!json_type) call.content_type.reset();
    return testing::call_route(call, [&](const ApiRequest& request) { return handler(state_, request); });
  }
  using ServersDbTest::add;
  // An `add` declared here hides the base's add(name, command, args), so the using line above
  // brings that one back. This overload goes through the register route and returns the answer
  // unchecked; the base's returns the row id.
  ApiResponse add(const Json& body) { return call(register_server, body.dump()); }
  Json listed() {
    // A status other than 200 is recorded but does not stop the helper. If the body is then not
    // JSON, the parse throws and ends the test there.
    auto r = call(list);
    EXPECT_EQ(r.status, 200) << r.body;
    return Json::parse(r.body);
  }
  // The listed server `name` (null when it is not listed).
  Json server(const std::string& name) {
    // The parsed answer is kept in a local because the loop walks references into it.
    const Json body = listed();
    for (const auto& s : body["data"]["servers"])
      if (s["name"] == name) return s;
    // Becomes a JSON null. Indexing that returned temporary by key gives null again, so a missing
    // server shows up as a failed comparison.
    return nullptr;
  }
  // Reads the table directly, past the masking of the routes. Values come back as text: a flag as
  // "0" or "1", SQL NULL as "NULL". Both arguments are pasted into the statement, so a name must
  // not contain a single quote.
  std::string column(const std::string& column, const std::string& name) {
    return one(*db_, "SELECT " + column + " FROM mcp_servers WHERE name = '" + name + "'");
  }

  ApiState state_;
};

const std::string kSecret = "Bearer sk-live-0123456789abcdef";
// What the mask makes of kSecret: its first four characters, three dots, its last four. It has to
// match exactly, because the register route restores a stored value only when the text sent equals
// the mask it computes itself.
const std::string kMasked = "Bear...cdef";

// Covers the three transports with and without their optional parts, and checks that masking
// changes the answer and not the row.
TEST_F(ServerRoutes, ListingRendersEachTransportWithHeadersMasked) {
  struct Case {
    const char* name;
    Json transport;
    const char* rendered;
    Json config;  // the listed connection_config (null: the column is NULL)
  };
  const Case cases[] = {
      {"a-stdio", {{"STDIO", {{"command", "node"}, {"args", {"server.js"}}}}},
       R"(STDIO { command: "node", args: ["server.js"] })", nullptr},
      {"b-stdio-escapes", {{"STDIO", {{"command", "say \"hi\"\t\\\n\x01\xc2\x85"}, {"args", Json::array()}}}},
       R"(STDIO { command: "say \"hi\"\t\\\n\u{1}\u{85}", args: [] })", nullptr},
      {"c-http", {{"HTTP", {{"url", "https://x.example/mcp"}, {"headers", {{"Authorization", kSecret}}}, {"transport", "sse"}}}},
       R"(HTTP { url: "https://x.example/mcp", headers: Some({"Authorization": "Bear...cdef"}), transport: None })",
       R"({"headers":{"Authorization":"Bear...cdef"},"url":"https://x.example/mcp"})"},
      {"d-http-bare", {{"HTTP", {{"url", "http://127.0.0.1:9/mcp"}}}},
       R"(HTTP { url: "http://127.0.0.1:9/mcp", headers: None, transport: None })",
       R"({"headers":null,"url":"http://127.0.0.1:9/mcp"})"},
      {"e-gateway", {{"DOCKER_GATEWAY", {{"servers", {"github", "fetch"}}, {"transport", "stdio"}}}},
       R"(DockerGateway { servers: ["github", "fetch"], transport: "stdio", port: None })",
       R"({"port":null,"servers":["github","fetch"],"transport":"stdio"})"},
      {"f-gateway-port", {{"DOCKER_GATEWAY", {{"servers", Json::array()}, {"transport", "sse"}, {"port", 8811}}}},
       R"(DockerGateway { servers: [], transport: "sse", port: Some(8811) })",
       R"({"port":8811,"servers":[],"transport":"sse"})"},
  };
  // Registered in reverse, listed by name.
  for (auto it = std::rbegin(cases); it != std::rend(cases); ++it) {
    auto r = add({{"name", it->name}, {"connection_type", it->transport}});
    // Stops at the first refusal, because the checks below pair rows with cases by index.
    ASSERT_EQ(r.status, 200) << it->name << ": " << r.body;
  }
  const Json body = listed();
  // Must hold before the loop: indexing a const JSON array past its end is undefined.
  ASSERT_EQ(body["data"]["count"], std::size(cases)) << body.dump();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // The names begin with a to f in table order, so sorting by name puts row i beside case i.
    const Json& s = body["data"]["servers"][i];
    EXPECT_EQ(s["name"], c.name);
    EXPECT_EQ(s["connection_type"], c.rendered) << c.name;
    // The config is a string holding JSON text, not a nested object, so key order and spacing
    // count in this comparison.
    EXPECT_EQ(s["connection_config"], c.config) << c.name;
    // The registration bodies carry neither flag; a new row starts active with health "unknown".
    EXPECT_EQ(s["active"], true) << c.name;
    EXPECT_EQ(s["health"], "unknown") << c.name;
    // Name, connection type, connection config, health and active. A sixth key would fail here, so
    // nothing joins the listing unnoticed.
    EXPECT_EQ(s.size(), 5u) << s.dump();
  }
  // Stored whole; only the answer is masked.
  EXPECT_EQ(column("connection_config", "c-http"),
            R"({"headers":{"Authorization":")" + kSecret + R"("},"url":"https://x.example/mcp"})");
  // The gateway body names no command; the row gets this one at registration.
  EXPECT_EQ(column("command", "e-gateway"), "./docker-mcp");
  // Searches the whole answer, since the header value appears in both connection_type and
  // connection_config. "sk-live" lies in the middle of the secret, which the mask leaves out.
  EXPECT_EQ(body.dump().find("sk-live"), std::string::npos);
}

TEST_F(ServerRoutes, EmptyRegistryAndUnreadableFlags) {
  // Exact text can be compared because nlohmann::json writes object keys in sorted order.
  EXPECT_EQ(call(list).body, R"({"data":{"count":0,"servers":[]},"ok":true})");
  add({{"name", "s"}, {"connection_type", {{"STDIO", {{"command", "x"}, {"args", Json::array()}}}}}});
  // Registration fills both flags, so the NULLs have to be written by hand. The listing turns a
  // NULL active into false but passes a NULL health on as null.
  exec(*db_, "UPDATE mcp_servers SET active = NULL, health_status = NULL WHERE name = 's'");
  const Json s = server("s");
  EXPECT_EQ(s["active"], false);
  EXPECT_TRUE(s["health"].is_null());
}

// A second registration of a name replaces what the body describes, while the row id, the active
// flag and the health status stay.
TEST_F(ServerRoutes, RegisteringAgainUpdatesInPlaceAndKeepsFlagsAndMaskedSecrets) {
  const Json http = {{"HTTP", {{"url", "https://x.example/mcp"}, {"headers", {{"Authorization", kSecret}, {"X-Team", "blue-team-000001"}}}}}};
  auto first = add({{"name", "remote"}, {"connection_type", http}, {"description", "d"},
                    {"install_method", "manual"}, {"tags", {"a", "b"}}});
  ASSERT_EQ(first.status, 200) << first.body;
  // Kept to show that the second registration updates the row: a delete followed by an insert
  // could give a new id.
  const Json id = Json::parse(first.body)["data"]["id"];
  EXPECT_EQ(Json::parse(first.body)["data"]["name"], "remote");
  EXPECT_EQ(column("tags", "remote"), R"(["a","b"])");
  // Both values differ from the defaults of 1 and "unknown", so a reset by the second registration
  // would be visible.
  exec(*db_, "UPDATE mcp_servers SET active = 0, health_status = 'healthy' WHERE name = 'remote'");

  // The console sends back what it was shown: the masked value keeps the
  // secret, a changed value replaces its header.
  const Json resent = {{"HTTP", {{"url", "https://y.example/mcp"}, {"headers", {{"Authorization", kMasked}, {"X-Team", "red"}}}}}};
  // Leaves out description, install method and tags on purpose; their columns are expected to
  // become NULL, not to keep the first values.
  auto second = add({{"name", "remote"}, {"connection_type", resent}});
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(Json::parse(second.body)["data"]["id"], id);
  // Authorization arrived as "Bear...cdef", equal to the mask of the stored value, so the stored
  // secret was put back before the write. "red" is not the mask of "blue-team-000001" and is
  // stored as sent, as is the new url.
  EXPECT_EQ(column("connection_config", "remote"),
            R"({"headers":{"Authorization":")" + kSecret + R"(","X-Team":"red"},"url":"https://y.example/mcp"})");
  EXPECT_EQ(column("description", "remote"), "NULL");
  EXPECT_EQ(column("install_method", "remote"), "NULL");
  EXPECT_EQ(column("tags", "remote"), "NULL");
  EXPECT_EQ(column("active", "remote"), "0");
  EXPECT_EQ(column("health_status", "remote"), "healthy");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM mcp_servers"), "1");

  // Names are stored as given, the empty one and spaces included; the
  // array form takes all five values.
  auto odd = call(register_server, R"(["  two words ", {"STDIO": ["node", []]}, null, null, null])");
  EXPECT_EQ(odd.status, 200) << odd.body;
  EXPECT_EQ(add({{"name", ""}, {"connection_type", {{"STDIO", {{"command", "x"}, {"args", Json::array()}}}}}}).status, 200);
  // Found with its spaces intact, so the name was not trimmed. The STDIO array ["node", []] fills
  // command and then args, and renders like the object form.
  EXPECT_EQ(server("  two words ")["connection_type"], R"(STDIO { command: "node", args: [] })");
}

// Each refusal pairs a status with part of its message, and none may leave a row behind.
TEST_F(ServerRoutes, RegistrationBodiesTheReaderRefuses) {
  const std::string stdio = R"({"STDIO":{"command":"node","args":[]}})";
  // Bodies are raw text because a Json object could hold neither a repeated key nor broken syntax.
  struct Case {
    std::string body;
    int status;
    std::string message;  // what the plain-text answer contains
  };
  // Well-formed JSON of the wrong shape answers 422. Broken text answers 400, and so does a
  // connection_type object with no key or with two. Port 65536 is one past the largest 16-bit
  // value.
  const Case cases[] = {
      {R"({"name":"s"})", 422, "missing field `connection_type`"},
      {R"({"connection_type":)" + stdio + "}", 422, "missing field `name`"},
      {R"({"name":5,"connection_type":)" + stdio + "}", 422, "invalid type: integer `5`, expected a string"},
      {R"({"name":"s","name":"t","connection_type":)" + stdio + "}", 422, "duplicate field `name`"},
      {R"({"name":"s","connection_type":"STDIO"})", 422, "invalid type: unit variant, expected struct variant"},
      {R"({"name":"s","connection_type":{"stdio":{"command":"node","args":[]}}})", 422,
       "unknown variant `stdio`, expected one of `STDIO`, `HTTP`, `DOCKER_GATEWAY`"},
      {R"({"name":"s","connection_type":{}})", 400, "Failed to parse the request body as JSON: expected value"},
      {R"({"name":"s","connection_type":{"STDIO":{"command":"node","args":[]},"HTTP":{"url":"u"}}})", 400,
       "Failed to parse the request body as JSON: expected value"},
      {R"({"name":"s","connection_type":{"STDIO":{"command":"node"}}})", 422, "missing field `args`"},
      {R"({"name":"s","connection_type":{"STDIO":["node"]}})", 422,
       "invalid length 1, expected struct variant MCPConnectionType::STDIO with 2 elements"},
      {R"({"name":"s","connection_type":{"HTTP":{}}})", 422, "missing field `url`"},
      {R"({"name":"s","connection_type":{"HTTP":["u"]}})", 422,
       "invalid length 1, expected struct variant MCPConnectionType::HTTP with 3 elements"},
      {R"({"name":"s","connection_type":{"DOCKER_GATEWAY":{"servers":[]}}})", 422, "missing field `transport`"},
      {R"({"name":"s","connection_type":{"DOCKER_GATEWAY":{"servers":[],"transport":"stdio","port":65536}}})", 422,
       "invalid value: integer `65536`, expected u16"},
      {R"({"name":"s","connection_type":{"DOCKER_GATEWAY":5}})", 422,
       "expected struct variant MCPConnectionType::DockerGateway"},
      {R"(["s",)" + stdio + "]", 422, "invalid length 2, expected struct RegisterRequest with 5 elements"},
      {"7", 422, "expected struct RegisterRequest"},
      {"{", 400, "Failed to parse the request body as JSON: "},
  };
  for (const Case& c : cases) {
    auto r = call(register_server, c.body);
    EXPECT_EQ(r.status, c.status) << c.body << " -> " << r.body;
    EXPECT_NE(r.body.find(c.message), std::string::npos) << c.body << " -> " << r.body;
  }
  // The body itself is valid, so the refusal can come from the absent content type alone.
  auto untyped = call(register_server, R"({"name":"s","connection_type":)" + stdio + "}", {}, false);
  EXPECT_EQ(untyped.status, 415);
  EXPECT_EQ(untyped.body, "Expected request with `Content-Type: application/json`");
  // Port 65535 is the top that reads.
  EXPECT_EQ(call(register_server, R"({"name":"g","connection_type":{"DOCKER_GATEWAY":{"servers":[],"transport":"stdio","port":65535}}})").status, 200);
  // The single row is "g" from the port 65535 call; the refused bodies stored nothing.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM mcp_servers"), "1");
}

// Both routes answer 404 for an unknown name, and removal takes the server's tools with it.
TEST_F(ServerRoutes, RemoveAndSetActiveFindTheNameFirst) {
  const std::string missing = R"({"error":"server 'x' not found","ok":false})";
  auto gone = call(remove, {}, {{"name", "x"}});
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, missing);
  // The body has to be valid here, or the reader would answer 422 before the lookup.
  auto off_missing = call(set_active, R"({"active":false})", {{"name", "x"}});
  EXPECT_EQ(off_missing.status, 404);
  EXPECT_EQ(off_missing.body, missing);

  const std::int64_t id = add("srv", "node", {"a.js"});
  // Gives the server a catalogue row, so the removal below has something to clear from tools.
  exec(*db_, "INSERT INTO tools (server_id, name) VALUES (" + std::to_string(id) + ", 't')");
  // The body is read before the name is looked up; names match exactly.
  struct Case {
    std::string body;
    int status;
    std::string contains;
  };
  // These go to a name that does not exist: a 422 in place of a 404 shows that the body is judged
  // first.
  const Case refused[] = {{"{}", 422, "missing field `active`"},
                          {R"({"active":1})", 422, "invalid type: integer `1`, expected a boolean"},
                          {R"({"active":null})", 422, "expected a boolean"},
                          {"[]", 422, "invalid length 0, expected struct ActiveRequest with 1 element"}};
  for (const Case& c : refused) {
    auto r = call(set_active, c.body, {{"name", "nobody"}});
    EXPECT_EQ(r.status, c.status) << c.body << " -> " << r.body;
    EXPECT_NE(r.body.find(c.contains), std::string::npos) << r.body;
  }
  // The body is good and only the case differs from "srv", so the 404 comes from the name
  // comparison.
  EXPECT_EQ(call(set_active, R"({"active":false})", {{"name", "SRV"}}).status, 404);

  auto off = call(set_active, R"({"active":false})", {{"name", "srv"}});
  EXPECT_EQ(off.body, R"({"data":{"active":false,"name":"srv"},"ok":true})");
  EXPECT_EQ(column("active", "srv"), "0");
  EXPECT_EQ(server("srv")["active"], false);
  // The array form holds the fields in order, so its single element is `active`.
  EXPECT_EQ(call(set_active, "[false]", {{"name", "srv"}}).status, 200);
  // An unknown key is ignored, not refused.
  auto on = call(set_active, R"({"active":true,"other":1})", {{"name", "srv"}});
  EXPECT_EQ(on.body, R"({"data":{"active":true,"name":"srv"},"ok":true})");
  EXPECT_EQ(column("active", "srv"), "1");

  // Moves both flags off their defaults, so the registration after the removal can be told from a
  // revived row.
  exec(*db_, "UPDATE mcp_servers SET active = 0, health_status = 'unhealthy' WHERE name = 'srv'");
  auto removed = call(remove, {}, {{"name", "srv"}});
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(removed.body, R"({"data":{"deleted":true,"name":"srv"},"ok":true})");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM mcp_servers"), "0");
  // No tool was deleted directly; the row went with its server.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM tools"), "0");
  // A new registration of the name is a fresh row: default flags, no catalogue.
  add("srv", "node", {});
  EXPECT_EQ(column("active", "srv"), "1");
  EXPECT_EQ(column("health_status", "srv"), "unknown");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM tools"), "0");
}

TEST_F(ServerRoutes, RoutingStatsIsAFixedNote) {
  const std::string note = R"({"data":{"note":"use /api/brain/execute for full routing stats"},"ok":true})";
  EXPECT_EQ(call(routing_stats).body, note);
  // A registered server changes nothing in the answer, which does not depend on the database.
  add("srv", "node", {});
  EXPECT_EQ(call(routing_stats).body, note);
}

TEST_F(ServerRoutes, DatabaseFailuresAnswer500) {
  exec(*db_, "DROP TABLE mcp_servers");
  // `list` ignores the name parameter. `remove` fails at its first lookup, before it asks for a
  // pool, and both pass the database's message on in the answer.
  for (Handler h : {list, remove}) {
    auto r = call(h, {}, {{"name", "x"}});
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_NE(r.body.find("no such table: mcp_servers"), std::string::npos) << r.body;
  }
}

}  // namespace
}  // namespace orv::api_http::routes::servers
