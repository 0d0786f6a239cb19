// The handshake over HTTP: negotiation against the reference server and the
// paged fixture (the SDK's Streamable HTTP server), the saved version, and
// the refusals a stand-in shows on demand.
#include "mcp_client/http_connection.h"

#include <memory>

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/servers.h"
#include "records/mcp_catalogue.h"
#include "support/http_peer.h"
#include "support/mcp_http_standin.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::mcp_client {
namespace {

using json = nlohmann::json;
using testing::McpHttpStandin;
using testing::StandinRequest;

// The folder is fixed at build time by the ORV_INTEROP_DIR macro; the Node servers started below
// are looked up under it.
const std::string kInterop = ORV_INTEROP_DIR;
const std::string kEverything = kInterop + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
const std::string kPaged = kInterop + "/paged_http_server.mjs";

// Reads the first content item only. The contains test has to come first, because indexing a const
// json with a key it lacks is not allowed.
std::string text_of(const json& result) {
  if (!result.contains("content") || result["content"].empty()) return "";
  return result["content"][0].value("text", "");
}

class HttpHandshake : public ::testing::Test {
 protected:
  // Each test gets a new database file in its own temporary directory, so a version saved by one
  // test is never offered in another.
  void SetUp() override {
    env_.set("DEBUG", nullptr);
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    database_ = *opened;
  }

  // A registered server of this URL: its id.
  std::int64_t register_server(const std::string& name, const std::string& url) {
    // No version is given here, so the row starts with the column default "2025-06-18", on which
    // the expected offers below are built.
    auto id = database_->upsert_server(name, db::MCPConnectionType::HTTP{url, std::nullopt, std::nullopt},
                                       std::nullopt);
    EXPECT_TRUE(id) << id.error().chain();
    // A helper that returns a value cannot use ASSERT, so a failed insert is reported by the
    // EXPECT and the test goes on with id 0.
    return id.value_or(0);
  }

  std::unique_ptr<HttpMCPConnection> registered(const std::string& url, std::int64_t id) {
    HttpConnectionOptions options;
    options.server_id = id;
    // This name shows up in the expected text of the 401 case, "Authentication required for server
    // 'srv'".
    options.server_name = "srv";
    options.database = database_;
    return std::make_unique<HttpMCPConnection>(url, HttpTransportMode::Http, std::move(options));
  }

  // A NULL column reads as "<null>", while a failed read makes value() throw and so fails the
  // test.
  std::string saved(std::int64_t id) { return database_->server_protocol_version(id).value().value_or("<null>"); }

  testing::EnvGuard env_;
  testing::TempDir dir_;
  // Declared after dir_, so the fixture lets go of the database before the directory holding its
  // file is removed.
  std::shared_ptr<db::Database> database_;
};

TEST_F(HttpHandshake, TheReferenceServerAgreesOnTheSavedVersionAndTheSessionCarriesOn) {
  testing::HttpPeer peer({"node", kEverything, "streamableHttp"}, "listening on port");
  ASSERT_TRUE(peer.ok()) << peer.stderr_text();
  const std::string url = peer.url("/mcp");
  const auto id = register_server("everything", url);

  // The column default counts as saved: offered first, and accepted.
  auto c = registered(url, id);
  EXPECT_FALSE(c->is_connected());
  ASSERT_TRUE(c->connect());
  auto init = c->initialize();
  ASSERT_TRUE(init) << init.error().message();
  EXPECT_EQ((*init)["protocolVersion"], "2025-06-18");
  EXPECT_EQ(init->value("serverInfo", json::object()).value("name", ""), "mcp-servers/everything");
  EXPECT_EQ(c->protocol_version(), "2025-06-18");
  // A count of 1 shows that the first offer was accepted; every further offer would have been
  // another request.
  EXPECT_EQ(c->request_id(), 1u);
  ASSERT_TRUE(c->session_id().has_value());
  EXPECT_TRUE(c->is_connected());
  ASSERT_TRUE(c->send_notification());
  // The session goes on with the agreed version: the server would refuse a
  // request without its session or with a version it does not know.
  auto echo = c->call_tool("echo", {{"message", "hi"}});
  ASSERT_TRUE(echo) << echo.error().message();
  EXPECT_EQ(text_of(*echo), "Echo: hi");
  EXPECT_EQ(saved(id), "2025-06-18");

  // A version saved earlier is what the next handshake offers first; the
  // server echoes an offer it supports.
  ASSERT_TRUE(database_->save_protocol_version(id, "2025-03-26"));
  auto again = registered(url, id);
  // A new connection object on the same row: the version it offers can only have come from the
  // database.
  auto second = again->initialize();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ((*second)["protocolVersion"], "2025-03-26");
  EXPECT_EQ(again->protocol_version(), "2025-03-26");
  EXPECT_EQ(again->request_id(), 1u);
  EXPECT_EQ(saved(id), "2025-03-26");

  // Without a database the newest version is offered first.
  HttpMCPConnection unregistered(url, HttpTransportMode::Http);
  // With neither database nor server id, nothing is put ahead of the list, so its first entry
  // "2025-11-25" is offered.
  auto third = unregistered.initialize();
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ(unregistered.protocol_version(), "2025-11-25");
}

TEST_F(HttpHandshake, RefusedVersionsFallBackEachInANewSessionAndTheOneThatSucceededIsSaved) {
  // The two newest versions are refused, one of them the saved default, so the handshake has to
  // get past both the saved offer and the head of the list.
  testing::HttpPeer peer({"node", kPaged, "--reject-versions", "2025-06-18,2025-11-25"}, "listening on (\\d+)");
  ASSERT_TRUE(peer.ok()) << peer.stderr_text();
  const std::string url = peer.url("/mcp");
  const auto id = register_server("paged", url);

  auto c = registered(url, id);
  auto init = c->initialize();
  ASSERT_TRUE(init) << init.error().message();
  // The saved version fails, then the list from the newest, the saved one
  // again at its place. Each refused attempt left a session behind on the
  // server; carried into the next offer it would be refused as "already
  // initialized".
  EXPECT_EQ(peer.lines_starting("fixture: initialize", 4),
            (std::vector<std::string>{"fixture: initialize 2025-06-18", "fixture: initialize 2025-11-25",
                                      "fixture: initialize 2025-06-18", "fixture: initialize 2025-03-26"}));
  EXPECT_EQ(c->protocol_version(), "2025-03-26");
  // Saving happens only after a successful negotiation, so the row goes straight from "2025-06-18"
  // to "2025-03-26" and never holds a refused offer.
  EXPECT_EQ(saved(id), "2025-03-26");
  ASSERT_TRUE(c->send_notification());
  auto tools = c->list_tools();
  ASSERT_TRUE(tools) << tools.error().message();

  // Next time the saved one is where it starts.
  auto next = registered(url, id);
  ASSERT_TRUE(next->initialize());
  const auto offers = peer.lines_starting("fixture: initialize", 5);
  // Four offers came from the first handshake, so a total of five means the second one needed a
  // single offer. The size is asserted because back() on an empty list is undefined.
  ASSERT_EQ(offers.size(), 5u);
  EXPECT_EQ(offers.back(), "fixture: initialize 2025-03-26");
}

TEST_F(HttpHandshake, EveryVersionRefusedFailsWithTheLastAttemptsError) {
  // These are all the versions the client's list holds, so negotiation runs out of offers.
  testing::HttpPeer peer({"node", kPaged, "--reject-versions", "2025-11-25,2025-06-18,2025-03-26,2024-11-05"},
                         "listening on (\\d+)");
  ASSERT_TRUE(peer.ok()) << peer.stderr_text();
  const auto id = register_server("paged", peer.url("/mcp"));
  auto c = registered(peer.url("/mcp"), id);
  auto init = c->initialize();
  ASSERT_FALSE(init);
  EXPECT_EQ(init.error().message(), "Invalid response: MCP Error -32602: Unsupported protocol version 2024-11-05");
  // Five offers for four versions: the saved "2025-06-18" goes first and is then offered again at
  // its place in the list.
  EXPECT_EQ(peer.lines_starting("fixture: initialize", 5).size(), 5u);
  // Each attempt sets the session's version before it sends, and a failed handshake does not set
  // it back, so the last offer remains. The saved row is untouched, as the check below shows.
  EXPECT_EQ(c->protocol_version(), "2024-11-05");
  EXPECT_FALSE(c->is_connected());
  EXPECT_EQ(saved(id), "2025-06-18");
}

// How each refusal of the first offer (the saved "2025-06-18") plays out:
// which versions are offered in all, and with what the handshake ends.
TEST_F(HttpHandshake, OnlyARefusalOfTheVersionMovesOnToTheNext) {
  struct Case {
    const char* name;
    std::function<void(const StandinRequest&, httplib::Response&)> refuse;
    std::vector<std::string> offered;
    std::string error;  // empty: "2025-11-25" is then accepted
  } cases[] = {
      {"a JSON-RPC error",
       [](const StandinRequest& r, httplib::Response& res) { McpHttpStandin::error(r, res, -32602, "no"); },
       {"2025-06-18", "2025-11-25"}, ""},
      {"an HTTP 400",
       [](const StandinRequest&, httplib::Response& res) {
         // This arrives as a ServerError with status 400, the one HTTP status that moves_on
         // accepts as a refusal of the version.
         res.status = 400;
         res.set_content("bad version", "text/plain");
       },
       {"2025-06-18", "2025-11-25"}, ""},
      {"a 401",
       [](const StandinRequest&, httplib::Response& res) {
         // A 401 is a different kind of error from the two moves_on accepts, so the second version
         // is never offered.
         res.status = 401;
         res.set_header("WWW-Authenticate", "Bearer realm=\"mcp\"");
       },
       {"2025-06-18"}, "Authentication required for server 'srv'"},
      {"an HTTP 403",
       [](const StandinRequest&, httplib::Response& res) {
         // A ServerError like the 400 above, but moves_on compares the status itself, so 403 ends
         // the handshake and its body becomes part of the error.
         res.status = 403;
         res.set_content("forbidden", "text/plain");
       },
       {"2025-06-18"}, "Server error 403: forbidden"},
  };
  for (const auto& tc : cases) {
    McpHttpStandin standin([&](const StandinRequest& r, httplib::Response& res) {
      if (r.method() != "initialize") return McpHttpStandin::result(r, res, json::object());
      if (r.offered_version() == "2025-06-18") return tc.refuse(r, res);
      McpHttpStandin::result(r, res, {{"capabilities", json::object()}, {"protocolVersion", "2025-11-25"}});
    });
    // Every case registers a server under its own name and so starts from the column default, not
    // from what an earlier case saved.
    const auto id = register_server(tc.name, standin.url());
    auto c = registered(standin.url(), id);
    auto init = c->initialize();
    EXPECT_EQ(standin.offered(), tc.offered) << tc.name;
    if (tc.error.empty()) {
      ASSERT_TRUE(init) << tc.name << ": " << init.error().message();
      EXPECT_EQ(saved(id), "2025-11-25") << tc.name;
      EXPECT_TRUE(c->is_connected()) << tc.name;
    } else {
      ASSERT_FALSE(init) << tc.name;
      EXPECT_EQ(init.error().message(), tc.error) << tc.name;
      // A failed handshake saves nothing, which leaves the column default in place.
      EXPECT_EQ(saved(id), "2025-06-18") << tc.name;
      EXPECT_FALSE(c->is_connected()) << tc.name;
    }
  }

  // A server that cannot be reached ends it at the first version.
  const int port = testing::free_loopback_port();
  HttpMCPConnection gone("http://127.0.0.1:" + std::to_string(port) + "/mcp", HttpTransportMode::Http);
  auto init = gone.initialize();
  ASSERT_FALSE(init);
  // The number is the position of NetworkError among the alternatives of the remote error's value,
  // the same index that moves_on compares.
  EXPECT_EQ(remote_error_kind(init.error()), 6u) << init.error().message();  // NetworkError
  // The first offer is also the last one here: a network failure does not move on, and the version
  // set for that attempt stays.
  EXPECT_EQ(gone.protocol_version(), "2025-11-25");
}

TEST_F(HttpHandshake, TheVersionTheServerAnswersIsKeptAndSavedAndEachAttemptCarriesItsOwn) {
  // kept is what the connection reports and saved what the row holds. They part when the answer
  // has no string version: the accepted offer "2025-11-25" is kept, but record_protocol_version
  // returns before saving, so the row still reads "2025-06-18".
  struct Case {
    const char* name;
    json answered;  // the protocolVersion member of the result; null: none
    std::string kept;
    std::string saved;
  } cases[] = {
      {"another version than offered", "2025-03-26", "2025-03-26", "2025-03-26"},
      {"no version", nullptr, "2025-11-25", "2025-06-18"},
      {"a number", 20250326, "2025-11-25", "2025-06-18"},
  };
  for (const auto& tc : cases) {
    // The saved version is refused, so the answer is to the second offer,
    // and a version saved there would show.
    McpHttpStandin standin([&](const StandinRequest& r, httplib::Response& res) {
      if (r.offered_version() == "2025-06-18") return McpHttpStandin::error(r, res, -32602, "no");
      // The session id names the offer it was given for, so the check at the end can tell which
      // attempt the session belongs to.
      res.set_header("Mcp-Session-Id", "s-" + r.offered_version());
      json result = {{"capabilities", json::object()}};
      // A null stands for leaving the member out altogether, not for sending a JSON null.
      if (!tc.answered.is_null()) result["protocolVersion"] = tc.answered;
      McpHttpStandin::result(r, res, result);
    });
    const auto id = register_server(tc.name, standin.url());
    auto c = registered(standin.url(), id);
    auto init = c->initialize();
    ASSERT_TRUE(init) << tc.name << ": " << init.error().message();
    EXPECT_EQ(c->protocol_version(), tc.kept) << tc.name;
    EXPECT_EQ(saved(id), tc.saved) << tc.name;
    const auto seen = standin.seen();
    // Exactly two requests: the refusal carried no session id, so there was no session to end with
    // a DELETE between the offers.
    ASSERT_EQ(seen.size(), 2u) << tc.name;
    // Each attempt sets its version before sending, so the first request must not carry the second
    // offer's version, nor the second the first's.
    EXPECT_EQ(seen[0].protocol_version, "2025-06-18") << tc.name;
    EXPECT_EQ(seen[1].protocol_version, "2025-11-25") << tc.name;
    EXPECT_EQ(c->session_id(), "s-2025-11-25") << tc.name;
  }
}

TEST_F(HttpHandshake, ANewInitializeEndsTheSessionItHeldInsteadOfCarryingIt) {
  McpHttpStandin standin([](const StandinRequest& r, httplib::Response& res) {
    // The id comes from the JSON-RPC request id, so the first initialize opens "s-1" and the
    // second "s-2". Even the refused attempt is given a session, which the client then has to end.
    res.set_header("Mcp-Session-Id", "s-" + std::to_string(r.body.value("id", 0)));
    if (r.offered_version() == "2025-11-25") return McpHttpStandin::error(r, res, -32602, "no");
    McpHttpStandin::result(r, res, {{"protocolVersion", r.offered_version()}});
  });
  // Without a database "2025-11-25" is offered first and refused; "2025-06-18" follows and is
  // echoed back as accepted.
  HttpMCPConnection c(standin.url(), HttpTransportMode::Http);
  ASSERT_TRUE(c.initialize());
  EXPECT_EQ(c.session_id(), "s-2");
  const auto seen = standin.seen();
  // The three are the refused initialize, the DELETE for its session and the accepted initialize.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[0].has_session_id);
  // The refused attempt's session is ended before the next offer, which
  // goes out without one.
  EXPECT_EQ(seen[1].http_method, "DELETE");
  EXPECT_EQ(seen[1].session_id, "s-1");
  EXPECT_EQ(seen[2].method(), "initialize");
  EXPECT_FALSE(seen[2].has_session_id);
}

TEST_F(HttpHandshake, TheInitializedNotificationToleratesServersThatRefuseIt) {
  // send_notification searches the error text for its markers. The -32602 case passes on the code
  // alone, as its message "bad" matches none of them, while "Server error 500: boom" holds no
  // marker and is returned as the error.
  struct Case {
    const char* name;
    std::function<void(const StandinRequest&, httplib::Response&)> answer;
    std::string error;  // empty: success
  } cases[] = {
      {"202", [](const StandinRequest&, httplib::Response& res) { res.status = 202; }, ""},
      {"Method not found",
       [](const StandinRequest& r, httplib::Response& res) { McpHttpStandin::error(r, res, -32601, "Method not found"); },
       ""},
      {"-32602",
       [](const StandinRequest& r, httplib::Response& res) { McpHttpStandin::error(r, res, -32602, "bad"); }, ""},
      {"a 500 with none of the markers",
       [](const StandinRequest&, httplib::Response& res) {
         res.status = 500;
         res.set_content("boom", "text/plain");
       },
       "Server error 500: boom"},
  };
  for (const auto& tc : cases) {
    McpHttpStandin standin([&](const StandinRequest& r, httplib::Response& res) { tc.answer(r, res); });
    HttpMCPConnection c(standin.url(), HttpTransportMode::Http);
    auto sent = c.send_notification();
    const auto seen = standin.seen();
    ASSERT_FALSE(seen.empty()) << tc.name;
    // Only the first request is looked at, because a tolerated notification also opens the event
    // stream, whose GET may already be among those seen.
    EXPECT_EQ(seen[0].method(), "notifications/initialized") << tc.name;
    // A JSON-RPC notification has no id; with one, the server would take it for a request and owe
    // it an answer.
    EXPECT_FALSE(seen[0].body.contains("id")) << tc.name;
    if (tc.error.empty()) {
      EXPECT_TRUE(sent) << tc.name << ": " << sent.error().message();
    } else {
      ASSERT_FALSE(sent) << tc.name;
      EXPECT_EQ(sent.error().message(), tc.error) << tc.name;
    }
  }
}

}  // namespace
}  // namespace orv::mcp_client
